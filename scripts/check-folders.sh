#!/usr/bin/env bash
# Checks that the includes of src/link go one way: each folder includes only from the folders
# below it in ARCHITECTURE.md's map (the order here, lowest first) and from its own, and
# nothing from src/cli. Prints each include against that order and fails if there is one.
# Usage: bash scripts/check-folders.sh
set -euo pipefail
cd "$(dirname "$0")/.."
order=(base platform signal console path trace stream lock line store transfer)
bad=0
files=0
for ((i = 0; i < ${#order[@]}; i++)); do
  from=${order[i]}
  below=" ${order[*]:0:i} $from "
  for file in src/link/"$from"/*; do
    files=$((files + 1))
    while read -r included; do
      folder=${included#link/}
      folder=${folder%%/*}
      if [[ $included != link/* || $below != *" $folder "* ]]; then
        echo "$file includes $included, against the folders' order"
        bad=1
      fi
    done < <(sed -n 's|^#include "\([^"]*\)".*|\1|p' "$file")
  done
done
# A folder that the order does not name would go unchecked.
for folder in src/link/*/; do
  folder=$(basename "$folder")
  if [[ " ${order[*]} " != *" $folder "* ]]; then
    echo "src/link/$folder: a folder that scripts/check-folders.sh does not place"
    bad=1
  fi
done
if ((bad)); then
  echo "check-folders: includes against the order ${order[*]}"
  exit 1
fi
echo "check-folders: $files files of src/link, every include from its own folder or one below it"
