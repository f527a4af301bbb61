#!/usr/bin/env bash
# Installs the missing Debian packages, builds the qaddbook program and runs `qaddbook demo`: the
# bundled service, the control hosted on a compose page, and a To field in the terminal. The
# arguments go to `qaddbook demo` (--book FILE, --fresh, --slow MS, --one-email-per-contact).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# The installation and the build neither read the demo's input nor write to its output: what
# they print goes to stderr, so that piped lines reach the demo and its answers can be piped on
# (printf 'jo\n' | scripts/demo.sh).
TARGET=qaddbook bash "$root/scripts/build.sh" </dev/null >&2
exec "${BUILD_DIR:-$root/build}/src/qaddbook" demo "$@"
