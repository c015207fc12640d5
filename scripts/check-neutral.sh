#!/usr/bin/env bash
# Checks that the code above the system's seam stays neutral: each file listed here compiles
# with a compiler for another system (mingw-w64's, for Windows; the syntax only), and none of
# them names termios, poll, ioctl, flock, sigaction, sigset_t, <unistd.h>, <fcntl.h> or a
# <sys/...> header outside a comment. The list grows as files leave the system behind, until
# it holds all of the code above the seam. Prints each file that fails and why.
# Usage: bash scripts/check-neutral.sh
set -euo pipefail
cd "$(dirname "$0")/.."
compiler=x86_64-w64-mingw32-g++-posix
neutral=(
  src/cli/options.h
  src/cli/ports.cc
  src/cli/ports.h
  src/cli/process.h
  src/cli/usage.cc
  src/cli/usage.h
  src/link/base/exit_status.h
  src/link/base/failure.cc
  src/link/base/failure.h
  src/link/base/file_part.h
  src/link/base/message.cc
  src/link/base/message.h
  src/link/base/whole_number.h
  src/link/console/console.cc
  src/link/console/console.h
  src/link/console/console_options.h
  src/link/console/kept_text.h
  src/link/console/own_terminal.h
  src/link/console/terminal.h
  src/link/line/link_options.h
  src/link/line/link_streams.cc
  src/link/line/link_streams.h
  src/link/line/quiet_window.h
  src/link/line/serial_port.h
  src/link/line/streams.h
  src/link/lock/port_hints.h
  src/link/path/file_identity.cc
  src/link/path/file_identity.h
  src/link/path/local_path.h
  src/link/path/path_status.h
  src/link/platform/bauds.h
  src/link/platform/saved_signal_mask.h
  src/link/signal/interrupt.h
  src/link/signal/signal_hold.h
  src/link/stream/byte_channel.h
  src/link/stream/channel_stream.h
  src/link/stream/wait_tick.h
  src/link/trace/trace.h
  src/link/trace/trace_text.cc
  src/link/trace/trace_text.h
  src/link/transfer/dos_name.cc
  src/link/transfer/dos_name.h
  src/link/transfer/exchange.h
  src/link/transfer/protocol.h
  src/link/transfer/text_filter.cc
  src/link/transfer/text_filter.h
  src/link/transfer/transfer_options.h
)
if ! command -v "$compiler" >/dev/null 2>&1; then
  echo "check-neutral: $compiler is missing (Debian: apt-get install g++-mingw-w64-x86-64-posix)" >&2
  exit 2
fi
# The version header that CMake makes, for the files that include it.
generated=$(mktemp -d)
trap 'rm -rf "$generated"' EXIT
mkdir "$generated/cli"
sed 's/@PROJECT_VERSION@/0/' src/cli/version.h.in >"$generated/cli/version.h"

bad=0
for file in "${neutral[@]}"; do
  if ! "$compiler" -std=c++20 -fsyntax-only -Isrc -I"$generated" -x c++ "$file"; then
    echo "$file: does not compile for another system"
    bad=1
  fi
  # The code alone: a comment may say what the system does.
  while IFS= read -r hit; do
    echo "$file:$hit: names the system"
    bad=1
  done < <(sed 's|//.*||' "$file" |
    grep -nE 'termios|poll|ioctl|flock|sigaction|sigset_t|<unistd\.h>|<fcntl\.h>|<sys/' || true)
done
if ((bad)); then
  echo "check-neutral: the files above are no longer neutral"
  exit 1
fi
echo "check-neutral: ${#neutral[@]} files compile for another system ($compiler) and name none of its own calls"
