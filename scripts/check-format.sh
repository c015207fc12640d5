#!/usr/bin/env bash
# Fails, naming each file, where the C++ sources are not as clang-format (.clang-format)
# would write them. `clang-format -i FILE` fixes one.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.cc' '*.h')
if ! report=$(clang-format --dry-run --Werror "${files[@]}" 2>&1); then
  grep -o '^[^:]*:[0-9]*:[0-9]*: ' <<<"$report" | cut -d: -f1 | sort -u | sed 's/^/not formatted: /'
  exit 1
fi
echo "check-format: ${#files[@]} files as clang-format writes them"
