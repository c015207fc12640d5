#!/usr/bin/env bash
# Adds up the JUnit reports that ctest wrote and prints one line:
#   LABEL: N passed, N failed, N skipped
# Exits non-zero when no test ran at all, so that an empty run is never taken for a pass.
#
#   bash scripts/junit-count.sh LABEL REPORT...
set -euo pipefail
label=$1
shift
passed=0 failed=0 skipped=0
for report in "$@"; do
  [ -f "$report" ] || continue
  # ctest's <testsuite> line carries the counts of the whole run.
  read -r tests failures skips < <(tr '\n\t' '  ' <"$report" | grep -m1 -o '<testsuite [^>]*>' |
    sed -E 's/.* tests="([0-9]+)".* failures="([0-9]+)".* skipped="([0-9]+)".*/\1 \2 \3/')
  passed=$((passed + tests - failures - skips))
  failed=$((failed + failures))
  skipped=$((skipped + skips))
done
echo "$label: $passed passed, $failed failed, $skipped skipped"
((passed + failed > 0))
