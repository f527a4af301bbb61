#!/usr/bin/env bash
# Builds the Debian package the Debian way (dpkg-buildpackage with debhelper, from debian/) into
# build-deb/ (or $DEB_DIR): qaddbook_VERSION_ARCH.deb, built from a copy of the source tree in
# build-deb/src so that the tree itself stays clean, then checked with lintian (no errors). $JOBS
# sets the parallel jobs (8). Prints the package's path last.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${DEB_DIR:-$root/build-deb}
jobs=${JOBS:-8}
bash "$root/scripts/ensure-packages.sh" $(grep -hv '^#' "$root/scripts/packages.txt" "$root/scripts/packages-deb.txt")

# The package's version is the project's.
version=$(sed -n 's/^project(qaddbook VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
changelog=$(dpkg-parsechangelog -l "$root/debian/changelog" -S Version)
if [ "$version" != "$changelog" ]; then
  echo "package.sh: debian/changelog says $changelog, CMakeLists.txt says $version" >&2
  exit 1
fi

rm -rf "$out"
mkdir -p "$out/src"
if git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  # The tracked files and the new ones not ignored: what a checkout of this tree would hold.
  (cd "$root" && git ls-files -z -co --exclude-standard | tar --null -T - -cf -) | tar -xf - -C "$out/src"
else
  tar -cf - -C "$root" --exclude='./build*' . | tar -xf - -C "$out/src"
fi
(cd "$out/src" && dpkg-checkbuilddeps && \
  DEB_BUILD_OPTIONS="parallel=$jobs" dpkg-buildpackage -us -uc -b >"$out/build.log" 2>&1) || {
  tail -40 "$out/build.log" >&2
  exit 1
}
deb=$out/qaddbook_${version}_$(dpkg --print-architecture).deb
lintian --fail-on error --tag-display-limit 0 "$deb"
echo "$deb"
