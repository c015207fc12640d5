#!/usr/bin/env bash
# Prints the source files of the code above the system's seam, one a line, sorted: every .cc
# and .h under src/ but a system's own, whose name ends in _posix, _linux or _win32, and the
# platform unit's own files (src/link/platform/platform.h, the interface between the POSIX
# code and Linux's calls, and its platform_*.cc). scripts/check-neutral.sh checks
# them, and the Windows build (cmake/windows.cmake) compiles them.
# Usage: bash scripts/neutral-sources.sh
set -euo pipefail
cd "$(dirname "$0")/.."
find src -type f \( -name '*.cc' -o -name '*.h' \) |
  grep -vE '_(posix|linux|win32)\.(cc|h)$' |
  grep -vE '^src/link/platform/platform(\.h|_[^/]*\.cc)$' |
  LC_ALL=C sort
