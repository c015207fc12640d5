#!/usr/bin/env bash
# Plants a system's call or header in a neutral file of a copy of the sources and expects
# scripts/check-neutral.sh to fail on it, once for each way a neutral file may come to name
# the system. Prints each plant that the check let through.
# Usage: bash tests/scripts/neutral_check_catches.sh SOURCE_DIR
set -euo pipefail
source_dir=${1:?the source folder of the project}
if ! command -v x86_64-w64-mingw32-g++-posix >/dev/null 2>&1; then
  echo "SKIP: x86_64-w64-mingw32-g++-posix is missing"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
target=src/link/transfer/dos_name.cc

# NAME, then the lines planted before the file's namespace.
plants=(
  "angle_unistd" $'#include <unistd.h>'
  "close_of_fd" $'#include <unistd.h>\nstatic int shut(int fd) { return ::close(fd); }'
  "quoted_unistd" $'#include "unistd.h"\nstatic int shut(int h) { return ::close(h); }'
  "io_h_close" $'#include <io.h>\nstatic int shut(int handle) { return ::close(handle); }'
  "own_header_direct" $'#include "link/stream/fd_stream_posix.h"'
  "own_header_spaced" $'#  include "link/store/local_open_posix.h"'
  "system_header_through_platform_h" $'#include "link/platform/platform.h"'
  "windows_types" $'#include <windows.h>\nstatic HANDLE none(DWORD) { return INVALID_HANDLE_VALUE; }'
)

missed=0
for ((i = 0; i < ${#plants[@]}; i += 2)); do
  name=${plants[i]}
  lines=${plants[i + 1]}
  copy=$work/$name
  mkdir -p "$copy"
  cp -a "$source_dir/scripts" "$source_dir/src" "$copy/"
  # The check of the planted file alone: the others are checked by the check's own run.
  printf '#!/usr/bin/env bash\necho %s\n' "$target" >"$copy/scripts/neutral-sources.sh"
  PLANT="$lines" python3 - "$copy/$target" <<'PY'
import os, sys
path = sys.argv[1]
text = open(path).read()
at = text.index("namespace vantrel {")
open(path, "w").write(text[:at] + os.environ["PLANT"] + "\n" + text[at:])
PY
  if bash "$copy/scripts/check-neutral.sh" >"$copy/out" 2>&1; then
    echo "MISSED: $name: check-neutral.sh passed $target with:"
    sed 's/^/    /' <<<"$lines"
    missed=1
  else
    echo "caught: $name"
  fi
done
exit "$missed"
