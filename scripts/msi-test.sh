#!/usr/bin/env bash
# Tests the Windows installer under Wine, in a prefix of its own made fresh:
#   scripts/msi-test.sh WINDOWS_BUILD LINUX_BUILD
# WINDOWS_BUILD holds qaddbook.msi, LINUX_BUILD the e2e test program. First an installation with
# `msiexec /i /qn`: the two files under Program Files, the control registered there, the product
# in the list of installed programs with the version the control reports; `msiexec /x /qn` then
# leaves nothing of ours in the registry or on the disk. Then a second installation, the Windows
# end-to-end cases against the installed host and DLL, and the same removal (the users' own
# flags and their emptied cache folders, which removal keeps by design, are all the second round
# leaves). Run it on a
# display (xvfb-run), as the Windows tests are.
set -euo pipefail
build=$(cd "$1" && pwd)
linux=$(cd "$2" && pwd)
prefix=$build/wineprefix-msi
export WINEPREFIX=$prefix WINEDEBUG=-all
clsid="{5D3A8E21-7C4B-4E90-B1F6-2A9C0D7E4B13}"
installed="$prefix/drive_c/Program Files/qaddbook"

fail() {
  echo "msi-test.sh: $*" >&2
  exit 1
}
winpath() {
  local path="Z:$1"
  echo "${path//\//\\}"
}
msi=$(winpath "$build/qaddbook.msi")

# Stops the prefix's session and starts a new one: a restart to Wine, which carries out the
# delete-at-restart requests; the registry files are written out when the session ends.
restart() {
  wineserver -w
  wine cmd /c exit >/dev/null 2>&1
  wineserver -w
}

install() {
  wine msiexec /i "$msi" /qn || fail "msiexec /i failed ($?)"
  [ "$(ls "$installed")" = $'qaddbook-host.exe\nqaddbook.dll' ] ||
    fail "Program Files\\qaddbook holds: $(ls "$installed" | tr '\n' ' ')"
  wine reg query "HKCR\\CLSID\\$clsid\\InprocServer32" /ve | tr -d '\r' |
    grep -q 'REG_SZ *C:\\Program Files\\qaddbook\\qaddbook.dll$' || fail "the control is not registered"
}

# Removes the product and checks what is left. $1: "all" (nothing of ours anywhere) or "machine"
# (nothing in the machine's part of the registry and no file of ours; the users' flags and
# emptied cache folders stay).
remove() {
  wine msiexec /x "$msi" /qn || fail "msiexec /x failed ($?)"
  restart
  [ ! -e "$installed" ] || fail "Program Files\\qaddbook is still there"
  local found
  if [ "$1" = all ]; then
    found=$(find "$prefix/drive_c" -iname '*qaddbook*' -o -iname '*.qac' -o -iname 'Orvane' | head -5)
  else
    # The users' cache folders stay, emptied of their cache files.
    found=$(find "$prefix/drive_c" -type f \( -iname '*qaddbook*' -o -iname '*.qac' \) | head -5)
  fi
  [ -z "$found" ] || fail "files left: $found"
  local hives=("$prefix/system.reg")
  [ "$1" = all ] && hives+=("$prefix/user.reg" "$prefix/userdef.reg")
  # The vendor key stays as an empty key: removal takes the control's key below it, since the
  # vendor's other products share it.
  found=$(grep -i -n 'qaddbook\|orvane\|5D3A8E21\|C4E17B52\|2B8F6D04\|8A0C3E79\|QAutoComplete' "${hives[@]}" |
    grep -v ':\[Software\\\\Orvane\] [0-9]*$' || true)
  [ -z "$found" ] || fail "registry entries left: $found"
}

rm -rf "$prefix"
wine wineboot -i >/dev/null 2>&1

# Round 1: the installation itself.
install
product=$(printf '%s\n' '{"id":1,"get":"Version"}' |
  wine "$installed/qaddbook-host.exe" --url http://mail.example.com/compose |
  sed -n 's/.*"value":"Product=\([0-9.]*\) .*/\1/p')
[ -n "$product" ] || fail "the installed host reports no version"
entry=$(wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s | tr -d '\r' |
  awk -v RS= '/DisplayName +REG_SZ +qaddbook\n/')
grep -q "DisplayVersion *REG_SZ *$product$" <<<"$entry" ||
  fail "no installed program qaddbook $product: $entry"
grep -q "UninstallString *REG_EXPAND_SZ *MsiExec.exe /X{" <<<"$entry" || fail "no removal: $entry"
remove all
echo "msi-test.sh: installed, listed as qaddbook $product, removed without a trace"

# Round 2: the end-to-end cases against the installed host and DLL.
install
QADDBOOK_E2E_WINDOWS=$installed "$linux/tests/e2e_tests" --gtest_brief=1 ||
  fail "the end-to-end cases failed against the installed host"
# The e2e program registers a copy of the DLL at C:\qaddbook for its registration cases.
rm -rf "$prefix/drive_c/qaddbook"
remove machine
echo "msi-test.sh: the end-to-end cases pass against the installed host"
