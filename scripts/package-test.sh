#!/usr/bin/env bash
# CI: builds the Debian package (scripts/package.sh), installs it with apt-get, runs the installed
# program as a user made for the test (a fresh account: nothing of the source tree around, a
# settings store of its own), removes the user, purges the package and checks that nothing of it
# is left. Needs root; changes the machine only for the run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [ "$(id -u)" -ne 0 ]; then
  echo "package-test.sh: needs root (it installs the package and adds a user)" >&2
  exit 2
fi
if dpkg-query -W -f='${Status}' qaddbook 2>/dev/null | grep -q 'install ok installed'; then
  echo "package-test.sh: qaddbook is installed already; purge it first" >&2
  exit 2
fi
deb=$(bash "$root/scripts/package.sh" | tail -1)

# apt-get, waiting while another apt run holds the dpkg lock.
apt() {
  for _ in $(seq 60); do
    if DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=120 -y -qq "$@" >/dev/null; then
      return 0
    fi
    fuser /var/lib/dpkg/lock-frontend >/dev/null 2>&1 || return 1
    sleep 5
  done
  return 1
}

user=qabtest$$
cleanup() {
  userdel -r "$user" >/dev/null 2>&1 || true
}
# A failed run leaves neither the user nor the package behind.
trap 'cleanup; apt purge qaddbook >/dev/null 2>&1 || true' EXIT

apt install "$deb"
files=$(dpkg-query -L qaddbook)
useradd --create-home --shell /bin/bash "$user"
home=$(getent passwd "$user" | cut -d: -f6)

# As the user, in their home, with a login environment and nothing else.
as_user() {
  runuser -u "$user" -- env -i HOME="$home" USER="$user" LOGNAME="$user" PATH=/usr/bin:/bin \
    LANG=C.UTF-8 bash -c "cd && $1"
}
# Each check prints what it saw when it fails.
expect() {
  local pattern=$1 out
  shift
  out=$(as_user "$1") || { echo "package-test.sh: failed: $1" >&2; echo "$out" >&2; exit 1; }
  grep -qx -- "$pattern" <<<"$out" || { echo "package-test.sh: $1 gave:" >&2; echo "$out" >&2; exit 1; }
}
expect 'qaddbook [0-9.]*' 'qaddbook --version'
expect 'Jo (nickname)' "printf 'jo\\n' | qaddbook demo"
expect '' 'mkdir -p store && QADDBOOK_REGISTRY=$HOME/store qaddbook register'
expect '.*REG_SZ.*' 'QADDBOOK_REGISTRY=$HOME/store qaddbook reg query "HKCR\\QAddBook.QAutoComplete"'
expect '' 'QADDBOOK_REGISTRY=$HOME/store qaddbook unregister'
expect '' '! QADDBOOK_REGISTRY=$HOME/store qaddbook reg query "HKCR\\QAddBook.QAutoComplete" 2>/dev/null'
as_user 'man -w qaddbook' | grep -qx /usr/share/man/man1/qaddbook.1.gz
cleanup

apt purge qaddbook
if dpkg-query -W -f='${Status}' qaddbook 2>/dev/null | grep -q installed; then
  echo "package-test.sh: qaddbook is still installed" >&2
  exit 1
fi
left=0
while IFS= read -r path; do
  # Folders the package shares with others (/usr, /usr/share/man...) stay.
  [ "$path" = /. ] && continue
  if [ -e "$path" ] && ! { [ -d "$path" ] && dpkg-query -S "$path" >/dev/null 2>&1; }; then
    echo "package-test.sh: left after purge: $path" >&2
    left=1
  fi
done <<<"$files"
[ $left -eq 0 ] && echo "package-test.sh: $(basename "$deb") installed, ran as a new user, and purged without a trace"
exit $left
