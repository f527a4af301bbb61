#!/usr/bin/env bash
# Builds qaddbook and shows the suggestions for a few prefixes on the sample address book.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
TARGET=qaddbook bash "$root/scripts/build.sh"
bin="${BUILD_DIR:-$root/build}/src/qaddbook"
for prefix in "${@:-jo}"; do
  echo "suggestions for \"$prefix\":"
  "$bin" suggest --entries "$root/samples/entries.txt" "$prefix" | sed 's/^/  /'
done
