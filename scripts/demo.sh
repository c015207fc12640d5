#!/usr/bin/env bash
# Builds vantrel and shows a real session without a Portfolio: a simulated one serves a
# folder on a pseudo-terminal, vantrel fetches a file from it and sends one back.
set -euo pipefail
cd "$(dirname "$0")/.."
# Tests are not needed for this: no GoogleTest is required.
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF >/dev/null
cmake --build build -j "$(nproc)" --target vantrel vantrel-sim >/dev/null

# The demo's files, in a folder of the build's own, so that every command it shows can be
# pasted as it stands from this folder (while the simulators run).
work=build/demo
rm -rf "$work"
mkdir -p "$work/drive"
trap 'kill "$sim" "${paced:-}" 2>/dev/null || true; rm -rf "$work"' EXIT
printf 'Shopping list\r\n- batteries (AA)\r\n- serial cable\r\n' >"$work/drive/LIST.TXT"
head -c 60000 /dev/urandom >"$work/photo.bin"
head -c 4800 /dev/urandom >"$work/drive/LOG.BIN"

# The simulated Portfolio prints the device to use, then serves requests.
build/vantrel-sim "$work/drive" >"$work/sim.out" 2>"$work/sim.log" &
sim=$!
until [ -s "$work/sim.out" ]; do sleep 0.05; done
device=$(head -n 1 "$work/sim.out")
# A second one paced as a real line at 9600 baud, thinking 20 ms before each block.
build/vantrel-sim --baud=9600 --think=20 "$work/drive" >"$work/paced.out" 2>"$work/paced.log" &
paced=$!
until [ -s "$work/paced.out" ]; do sleep 0.05; done
slow=$(head -n 1 "$work/paced.out")

# A word as a user would type it: bare where the shell leaves it alone, else in single quotes.
typed() {
  if [[ $1 =~ ^[A-Za-z0-9_./:=+,-]+$ ]]; then
    printf ' %s' "$1"
  else
    printf " '%s'" "${1//\'/\'\\\'\'}"
  fi
}
run() {
  printf '$'
  for word in "$@"; do typed "$word"; done
  printf '\n'
  "$@"
}
run build/vantrel -g 'C:\LIST.TXT' "$work/list.txt" "$device"
run cat "$work/list.txt"
run build/vantrel -p "$work/photo.bin" 'C:\PHOTO.BIN' "$device"
run build/vantrel -g 'C:\PHOTO.BIN' "$work/photo-back.bin" "$device"
run cmp "$work/photo.bin" "$work/photo-back.bin" && echo "photo.bin came back intact (60000 bytes)"
# At the speed of a real line, with a status line on the terminal (about 5 s).
run build/vantrel --progress -b 9600 -g 'C:\LOG.BIN' "$work/log.bin" "$slow"
