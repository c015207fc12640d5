#!/usr/bin/env bash
# The bash completion on plain bash, without the bash-completion package: each case sets
# the line as bash would hand it over and checks what is offered.
set -uo pipefail
source "$1"
# The port list as vantrel --list prints it.
vantrel() { [[ $1 == --list ]] && printf '%s\n' "/dev/serial/by-id/usb-FTDI-if00 -> /dev/ttyUSB0" /dev/ttyS0; }
cd "$(mktemp -d)" && touch notes.txt && trap 'rm -rf "$PWD"' EXIT
failed=0
# check LINE EXPECTED: LINE up to the cursor; EXPECTED the sorted offers, space-separated.
check() {
  local line=$1 expected=$2
  COMP_LINE=$line
  COMP_POINT=${#line}
  # bash's own split: at spaces and around "=".
  read -r -a COMP_WORDS <<<"${line//=/ = }"
  [[ $line == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _vantrel 2>/dev/null
  local got
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | xargs)
  if [[ $got != "$expected" ]]; then
    echo "FAIL: '$line': got '$got', expected '$expected'"
    failed=1
  fi
}
check "vantrel --spe" "--speed="
check "vantrel --speed=96" "9600"
check "vantrel --timeout=" "0 10 30 5 60"
check "vantrel -b 1152" "115200"
check "vantrel -t 3" "30"
check "vantrel -" "-- --help --list --progress --quiet --speed= --timeout= --version -P -V -b -g -h -l -p -q -t"
check "vantrel " "-g -p"
check "vantrel -g NAME no" "notes.txt"
check "vantrel -g NAME notes.txt /dev/tty" "/dev/ttyS0"
check "vantrel -g NAME notes.txt " "/dev/serial/by-id/usb-FTDI-if00 /dev/ttyS0"
check "vantrel -p no" "notes.txt"
check "vantrel -b 9600 -p notes.txt NAME /dev/ttyS" "/dev/ttyS0"
check "vantrel --speed=9600 -g NAME notes.txt /dev/tty" "/dev/ttyS0"
check "vantrel -g -- NAME no" "notes.txt"
exit $failed
