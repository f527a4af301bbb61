#!/usr/bin/env bash
# Builds everything and runs the whole test suite.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# The compose page's tests drive Debian's Chromium; the demo does not need it.
bash "$root/scripts/ensure-packages.sh" $(grep -v '^#' "$root/scripts/packages-browser.txt")
bash "$root/scripts/build.sh" -DQADDBOOK_BUILD_TESTS=ON -DQADDBOOK_BUILD_BENCH=ON "$@"
cd "${BUILD_DIR:-$root/build}"
ctest --output-on-failure -j "$(nproc)"
