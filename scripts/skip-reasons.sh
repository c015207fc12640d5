#!/usr/bin/env bash
# Prints why the tests in ctest's JUnit reports were skipped: one line for each reason, with
# the number of tests it skipped, the reason as the test gave it (the line after gtest's
# "Skipped").
#
#   bash scripts/skip-reasons.sh LABEL REPORT...
set -euo pipefail
label=$1
shift
reports=()
for report in "$@"; do [ -f "$report" ] && reports+=("$report"); done
((${#reports[@]})) || exit 0
awk '
  /<testcase / { skipped = 0; reason = "" }
  /<skipped / { skipped = 1 }
  want { reason = $0; want = 0 }
  /: Skipped$/ { want = 1 }
  /<\/testcase>/ { if (skipped) count[reason == "" ? "(no reason given)" : reason]++ }
  END { for (r in count) printf "%5d  %s\n", count[r], r }
' "${reports[@]}" | sort -k1,1nr -k2 | sed -e 's/&apos;/'"'"'/g' -e 's/&quot;/"/g' -e 's/&lt;/</g' \
  -e 's/&gt;/>/g' -e 's/&amp;/\&/g' | sed "s/^/$label: skipped /"
