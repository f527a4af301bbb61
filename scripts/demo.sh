#!/usr/bin/env bash
# Installs the missing Debian packages, builds the qaddbook program and runs `qaddbook demo`: the
# bundled service, the control hosted on a compose page, and a To field in the terminal. The
# arguments go to `qaddbook demo` (--book FILE, --fresh, --slow MS, --one-email-per-contact).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
TARGET=qaddbook bash "$root/scripts/build.sh"
exec "${BUILD_DIR:-$root/build}/src/qaddbook" demo "$@"
