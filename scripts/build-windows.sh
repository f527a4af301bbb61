#!/usr/bin/env bash
# Cross-builds the Windows slice (32-bit, MinGW-w64) into build-win32/ (or $BUILD_DIR) with its
# installer qaddbook.msi (packaging/qaddbook.wxs, built by wixl), and with TEST=1 runs its test
# programs under Wine on a virtual display (xvfb), then tests the installer in a fresh prefix
# (scripts/msi-test.sh). Installs what is missing first: the cross compiler, Wine (32-bit, with
# the i386 architecture added), xvfb, wixl, and the source of Debian's OpenSSL, from which
# libcrypto is cross-built once and kept in build-win32/deps/.
# Extra arguments go to cmake's configure step. The end-to-end tests under Wine run the Linux
# build's e2e test program, from build/ (or $LINUX_BUILD_DIR; scripts/build.sh makes it).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-win32}
jobs=${JOBS:-8}
sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
apt_env=(env DEBIAN_FRONTEND=noninteractive)

# Wine's 32-bit half comes from the i386 architecture.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${sudo_cmd[@]}" dpkg --add-architecture i386
  "${sudo_cmd[@]}" "${apt_env[@]}" apt-get update -q
fi
# mingw-w64-tools holds widl, which compiles the type library.
# xvfb gives the tests a display of their own, so that Wine makes real child windows.
# wixl (and msitools) build and read the installer.
bash "$root/scripts/ensure-packages.sh" mingw-w64 mingw-w64-tools googletest dpkg-dev cmake make perl wine \
  wine32 xvfb xauth wixl msitools

deps=$build/deps
prefix=$deps/prefix
mkdir -p "$deps" "$prefix"

# libcrypto for the target, built from Debian's own OpenSSL source package.
if [ ! -f "$deps/openssl.done" ]; then
  sources=/etc/apt/sources.list.d/qaddbook-deb-src.sources
  if [ ! -f "$sources" ]; then
    "${sudo_cmd[@]}" tee "$sources" >/dev/null <<'EOF'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
    "${sudo_cmd[@]}" "${apt_env[@]}" apt-get update -q
  fi
  rm -rf "$deps/openssl-source"
  mkdir -p "$deps/openssl-source"
  # Package lists older than the deb-src entry know no sources yet: refresh them once and retry.
  if ! (cd "$deps/openssl-source" && apt-get source -q openssl >/dev/null 2>&1); then
    "${sudo_cmd[@]}" "${apt_env[@]}" apt-get update -q
    (cd "$deps/openssl-source" && apt-get source -q openssl >/dev/null)
  fi
  src=$(find "$deps/openssl-source" -mindepth 1 -maxdepth 1 -type d -name 'openssl-*' | head -n 1)
  (cd "$src" &&
    ./Configure mingw no-shared no-asm no-tests --cross-compile-prefix=i686-w64-mingw32- \
      --prefix="$prefix" --libdir=lib >"$deps/openssl.log" 2>&1 &&
    make -j"$jobs" build_generated >>"$deps/openssl.log" 2>&1 &&
    make -j"$jobs" libcrypto.a >>"$deps/openssl.log" 2>&1)
  mkdir -p "$prefix/lib" "$prefix/include"
  cp "$src/libcrypto.a" "$prefix/lib/"
  cp -r "$src/include/openssl" "$prefix/include/"
  touch "$deps/openssl.done"
fi

# GoogleTest from Debian's sources, built by the cross compiler.
if [ ! -f "$deps/googletest.done" ]; then
  cmake -S /usr/src/googletest -B "$deps/googletest-build" \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-i686.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -Dgtest_disable_pthreads=OFF >/dev/null
  cmake --build "$deps/googletest-build" -j "$jobs" >/dev/null
  cmake --install "$deps/googletest-build" >/dev/null
  touch "$deps/googletest.done"
fi

cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-i686.cmake" \
  -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo} -DCMAKE_FIND_ROOT_PATH="$prefix" \
  -DOPENSSL_ROOT_DIR="$prefix" -DOPENSSL_USE_STATIC_LIBS=ON \
  -DQADDBOOK_BUILD_BENCH=OFF -DQADDBOOK_WINEPREFIX="$build/wineprefix" \
  -DQADDBOOK_LINUX_BUILD="${LINUX_BUILD_DIR:-$root/build}" "$@" >/dev/null
cmake --build "$build" -j "$jobs"

# The installer, qaddbook.msi: packaging/qaddbook.wxs with the version of the version resource
# (the project's version in four parts).
version=$(sed -n 's/^project(qaddbook VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
while [ "$(tr -cd . <<<"$version" | wc -c)" -lt 3 ]; do version=$version.0; done
(cd "$build" && wixl -a x86 -D Version="$version" -o qaddbook.msi "$root/packaging/qaddbook.wxs")

if [ "${TEST:-0}" = 1 ]; then
  # On a virtual display: windows made in an in-place site are the children of its window there.
  (cd "$build" && xvfb-run -a ctest -j"$jobs" -L windows --output-on-failure)
  # The installer in a fresh prefix: installation, the e2e cases against it, removal.
  xvfb-run -a bash "$root/scripts/msi-test.sh" "$build" "${LINUX_BUILD_DIR:-$root/build}"
fi
