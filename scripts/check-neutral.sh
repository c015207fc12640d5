#!/usr/bin/env bash
# Checks that the code above the system's seam stays neutral. Every file that
# scripts/neutral-sources.sh prints (all of src/ but a system's own files) compiles with a
# compiler for another system (mingw-w64's, for Windows; the syntax only), and none of them
# names, outside a comment, termios, poll, ioctl, flock, sigaction, sigset_t, the *at() calls,
# errno or its values, a descriptor, the system's file types (pid_t, mode_t, struct stat,
# speed_t, ...), <unistd.h>, <fcntl.h>, a <sys/...> header, or a system's own header
# (foo_posix.h, foo_linux.h, foo_win32.h). errno may become a std::error_code (and be cleared
# before a call of the C library); a string may name a path such as /dev/fd/. Prints each file
# that fails and why.
#
# The files in still_naming_descriptors hand on the C library's numbers of the standard
# streams (1 and 2), which the C libraries of both systems share; they must compile for another
# system, and their names are reported, not failed.
# Usage: bash scripts/check-neutral.sh
set -euo pipefail
cd "$(dirname "$0")/.."
compiler=x86_64-w64-mingw32-g++-posix
mapfile -t neutral < <(bash scripts/neutral-sources.sh)
still_naming_descriptors=(
  src/link/console/kept_text.cc
  src/link/console/kept_text.h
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

# What names the system: its calls and headers, the *at() calls, errno and its values, the
# names of descriptors, its types of files and processes, Windows' own types, the C library's
# descriptor calls, and the headers of a system's own (and the platform unit's).
calls='termios|poll|ioctl|flock|sigaction|sigset_t|(^|[^[:alnum:]_])::_?(close|read|write|lseek|isatty|dup2?)\(|\b_(close|read|write|lseek|isatty|dup2?)\('
system_headers='#\s*include\s*[<"]((unistd|fcntl|io|process|windows|termios|poll)\.h|sys/)'
windows='\b(HANDLE|DWORD|WINAPI|LPCWSTR|LPWSTR|INVALID_HANDLE_VALUE)\b'
at_calls='\b(open|fstat|newfstat|unlink|rename|mkdir|mkfifo|mknod|link|symlink|readlink|faccess|fchmod|fchown|utimens|futimes)at2?\('
errors='\berrno\b|\bE(INTR|AGAIN|WOULDBLOCK|NOENT|EXIST|ACCES|PERM|BADF|IO|NOSPC|XDEV|NOTDIR|ISDIR|LOOP|NXIO|BUSY|TIMEDOUT|TIME|INVAL|NOTTY|PIPE|ROFS|DQUOT|FBIG|NAMETOOLONG|NOMEM|SPIPE|NOTSUP|OPNOTSUPP|NOSYS|SRCH|CHILD|NODEV|MFILE|NFILE|INPROGRESS|CONNRESET)\b'
descriptors='\bfds?\b|_fds?\b|\bfd_|FILENO|\bfileno\(|\bdup2?\('
types='\b(pid_t|uid_t|gid_t|dev_t|ino_t|mode_t|off_t|speed_t)\b|struct stat\b'
own_headers='#\s*include\s*"[^"]*(_(posix|linux|win32)\.h|link/platform/platform\.h)"'
names="$calls|$system_headers|$windows|$at_calls|$errors|$descriptors|$types|$own_headers"

# The code alone: no comment, no string, no turning of errno into an error_code.
code_of() {
  sed -e '/^[[:space:]]*#[[:space:]]*include/!s#"\([^"\\]\|\\.\)*"#""#g' -e 's|//.*||' \
    -e 's/std::error_code(errno,//g' -e 's/errno = 0;//g' "$1"
}

bad=0
reported=0
for file in "${neutral[@]}"; do
  if ! "$compiler" -std=c++20 -fsyntax-only -Isrc -I"$generated" -x c++ "$file"; then
    echo "$file: does not compile for another system"
    bad=1
  fi
  known=0
  for still in "${still_naming_descriptors[@]}"; do
    [[ $file == "$still" ]] && known=1
  done
  while IFS= read -r hit; do
    if ((known)); then
      ((reported += 1))
      continue
    fi
    echo "$file:$hit: names the system"
    bad=1
  done < <(code_of "$file" | grep -nE "$names" || true)
done
if ((bad)); then
  echo "check-neutral: the files above are not neutral"
  exit 1
fi
echo "check-neutral: ${#neutral[@]} files compile for another system ($compiler) and name none" \
  "of its own calls, but for the standard streams' numbers that ${still_naming_descriptors[*]}" \
  "hand on ($reported lines)"
