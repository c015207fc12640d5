#!/usr/bin/env bash
# The bash completion on plain bash, without the bash-completion package: each case sets
# the line as bash would hand it over and checks what is offered.
set -uo pipefail
source "$1"
cd "$(mktemp -d)" && touch notes.txt && trap 'rm -rf "$PWD"' EXIT
# A /dev of the test's own: two listed ports, and paths that --list does not show.
d=$PWD/dev
mkdir -p "$d/serial/by-id" "$d/pts" && touch "$d/serial/by-id/usb-FTDI-if00" "$d"/ttyS{0,1} "$d/ttyUSB0"
# The port list as vantrel --list prints it.
vantrel() {
  [[ $1 == --list ]] && printf '%s\n' "$d/serial/by-id/usb-FTDI-if00 -> $d/ttyUSB0  (ftdi_sio: FT232R USB UART)" \
    "$d/ttyS0  (serial)"
}
# Outside a completion bash's own compopt fails; this one notes what the offers would be
# shown in.
compopt() { [[ " $* " == *" nosort "* ]] && nosort=1; return 0; }
failed=0
# bash's own split of LINE into COMP_WORDS: at spaces that are neither quoted nor escaped,
# and around an unquoted "="; quotes and backslashes stay in the words as typed. The word at
# the cursor is last, empty after a space.
split_words() {
  local line=$1 word="" quote="" c i
  COMP_WORDS=()
  for ((i = 0; i < ${#line}; i++)); do
    c=${line:i:1}
    if [[ -n $quote ]]; then
      word+=$c
      [[ $c == "$quote" ]] && quote=""
    elif [[ $c == \\ ]]; then
      word+=$c${line:i+1:1}
      ((i++))
    elif [[ $c == [\"\'] ]]; then
      word+=$c
      quote=$c
    elif [[ $c == " " || $c == = ]]; then
      [[ -n $word ]] && COMP_WORDS+=("$word")
      [[ $c == = ]] && COMP_WORDS+=("=")
      word=""
    else
      word+=$c
    fi
  done
  [[ -n $word || $line == *" " ]] && COMP_WORDS+=("$word")
}
# Completes LINE, up to the cursor, as bash would: the offers in COMPREPLY.
complete_line() {
  local line=$1
  COMP_LINE=$line
  COMP_POINT=${#line}
  split_words "$line"
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  nosort=0
  _vantrel 2>/dev/null
}
# check LINE EXPECTED: LINE up to the cursor; EXPECTED the offers, space-separated, as bash
# shows them: sorted as text unless the completion keeps their order.
check() {
  local line=$1 expected=$2
  complete_line "$line"
  local got
  if ((nosort)); then
    got=$(printf '%s\n' "${COMPREPLY[@]}" | xargs)
  else
    got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | xargs)
  fi
  if [[ $got != "$expected" ]]; then
    echo "FAIL: '$line': got '$got', expected '$expected'"
    failed=1
  fi
}
# check_each LINE OFFER...: exactly these offers, each one word however it is spelled, in
# the order bash shows them.
check_each() {
  local line=$1
  shift
  complete_line "$line"
  local got expected
  ((nosort)) || mapfile -d '' -t COMPREPLY < <(printf '%s\0' "${COMPREPLY[@]}" | sort -z)
  got=$(printf '[%s]' "${COMPREPLY[@]}")
  expected=$(printf '[%s]' "$@")
  if [[ $got != "$expected" ]]; then
    echo "FAIL: '$line': got $got, expected $expected"
    failed=1
  fi
}
check "vantrel --spe" "--speed="
check "vantrel --speed=96" "9600"
check "vantrel --speed=" "300 1200 2400 4800 9600 19200 38400 57600 115200"
check "vantrel --timeout=" "0 5 10 30 60"
check "vantrel -b 1152" "115200"
check "vantrel -b 1" "1200 19200 115200"
check "vantrel -t 3" "30"
check "vantrel -" "-- --clear-claim --help --list --no-clobber --progress --quiet --speed= --text --timeout= --trace= --version -P -V -a -b -g -h -l -n -p -q -t"
check "vantrel --te" "--text"
check "vantrel --no" "--no-clobber"
check "vantrel -n -g NAME no" "notes.txt"
check "vantrel --cl" "--clear-claim"
check "vantrel --clear-claim -g NAME no" "notes.txt"
check "vantrel -a -g NAME no" "notes.txt"
check "vantrel " "-g -p"
check "vantrel -g NAME no" "notes.txt"
# The listed port first, then the other paths, the port not twice.
check "vantrel -g NAME notes.txt $d/tty" "$d/ttyS0 $d/ttyS1 $d/ttyUSB0"
check "vantrel -g NAME notes.txt " "$d/serial/by-id/usb-FTDI-if00 $d/ttyS0 dev notes.txt"
# A path that --list does not show, such as the simulator's.
check "vantrel -g NAME notes.txt $d/pt" "$d/pts"
check "vantrel -p notes.txt NAME /dev/pt" "/dev/ptmx /dev/pts"
check "vantrel -p no" "notes.txt"
check "vantrel -b 9600 -p notes.txt NAME $d/ttyS" "$d/ttyS0 $d/ttyS1"
check "vantrel --speed=9600 -g NAME notes.txt $d/ttyS0" "$d/ttyS0"
check "vantrel -g -- NAME no" "notes.txt"
# The trace's file, and its value not taken for an operand.
check "vantrel --trace=no" "notes.txt"
check "vantrel --trace no" "notes.txt"
check "vantrel --trace t.txt -g NAME notes.txt $d/ttyS" "$d/ttyS0 $d/ttyS1"
check "vantrel --trace=t.txt -g NAME notes.txt $d/ttyS" "$d/ttyS0 $d/ttyS1"
# A file name with spaces is one offer, in either place that takes a local file.
mkdir spaced && touch "spaced/my notes.txt" "spaced/a  b"
check_each "vantrel -g NAME spaced/my" "spaced/my notes.txt"
check_each "vantrel -p spaced/" "spaced/a  b" "spaced/my notes.txt"
check_each "vantrel -g NAME notes.txt spaced/" "spaced/a  b" "spaced/my notes.txt"
# Names with spaces typed escaped or inside a quote.
check_each "vantrel -g NAME spaced/my\\ n" "spaced/my notes.txt"
check_each "vantrel -g NAME 'spaced/my n" "spaced/my notes.txt"
check_each 'vantrel -g NAME "spaced/my n' "spaced/my notes.txt"
check_each "vantrel -p spaced/a\\ \\ " "spaced/a  b"
check_each "vantrel -p 'spaced/a " "spaced/a  b"
check_each "vantrel -g NAME notes.txt 'spaced/my" "spaced/my notes.txt"
# Standard input as the file to send: the Portfolio's name, then the device.
check "vantrel -p - " ""
check "vantrel -p - NAME $d/ttyS" "$d/ttyS0 $d/ttyS1"
check "vantrel -p -- - NAME $d/ttyS" "$d/ttyS0 $d/ttyS1"
# Short options in one word: a value after the last when it takes one, a mode among them.
check "vantrel -qt " "0 5 10 30 60"
check "vantrel -qb 96" "9600"
check "vantrel -qt 5 -g NAME notes.txt $d/ttyS" "$d/ttyS0 $d/ttyS1"
check "vantrel -qt5 -g NAME no" "notes.txt"
check "vantrel -ag NAME no" "notes.txt"
check "vantrel -qb 9600 -p notes.txt NAME $d/ttyS" "$d/ttyS0 $d/ttyS1"
check "vantrel -qt 5 " "-g -p"
exit $failed
