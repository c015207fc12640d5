#!/usr/bin/env bash
# Usage: scripts/compare-runs.sh BEFORE_BUILD AFTER_BUILD
#
# Runs one set of transfers with each build's vantrel against the same simulated Portfolio
# (BEFORE_BUILD's vantrel-sim, for both) and compares what each run did: its system calls as
# strace -f shows them, its standard output and standard error, its exit status and the
# files it left (on the host and on the simulated drive). Prints each run's name and "same"
# or a unified diff of what differs, then a count; exits 0 only when every run is the same.
#
# The traces are normalised so that two runs of one build compare equal: pids, pointers,
# pseudo-terminal numbers, times and time-outs, random bytes and the names drawn from them,
# the file system's free counts are replaced by placeholders; the memory calls (brk, mmap,
# munmap, mprotect, madvise) are left out; and what depends on how the line's bytes happened
# to arrive is merged: reads that found nothing, the polls that only waited for the next read
# or write on the same descriptor, back-to-back reads on one descriptor (and writes, but on
# the line) as one with their bytes joined, a --trace file's records of one direction in a
# row as one, and repeats of one line as one. Bytes longer than 64 characters stand as their
# length and a digest; what is written into the trace's file is compared as that file.
#
# Each run has a pseudo-terminal of its own and a private /var/lock (a tmpfs in a mount
# namespace of its own), so it needs root, strace, python3 and unshare. With KEEP=1 the
# runs' raw and normalised results are kept, and their folder named at the end.
set -euo pipefail

if (($# != 2)); then
  echo "usage: $0 BEFORE_BUILD AFTER_BUILD" >&2
  exit 2
fi
before=$(realpath "$1")
after=$(realpath "$2")
for build in "$before" "$after"; do
  [ -x "$build/vantrel" ] || {
    echo "$0: $build/vantrel: no such program" >&2
    exit 2
  }
done
sim_program="$before/vantrel-sim"
[ -x "$sim_program" ] || {
  echo "$0: $sim_program: no such program" >&2
  exit 2
}
for tool in strace python3 unshare; do
  command -v "$tool" >/dev/null || {
    echo "$0: $tool is needed" >&2
    exit 2
  }
done

if ! unshare -m --propagation private -- mount -t tmpfs -o size=1m compare-runs /var/lock; then
  echo "$0: a private /var/lock cannot be mounted here (run as root)" >&2
  exit 2
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/compare-runs.XXXXXX")
sim_pid=""
cleanup() {
  if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null || true; fi
  if [ -n "${KEEP:-}" ]; then echo "compare-runs: the runs' results are in $work" >&2; else rm -rf "$work"; fi
}
trap cleanup EXIT

# The runs' inputs, made once so that both builds get the same bytes.
inputs="$work/inputs"
mkdir -p "$inputs"
python3 - "$inputs" <<'PY'
import random, sys, os
folder = sys.argv[1]
rng = random.Random(36)
def put(name, data):
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)
put("small.bin", bytes(rng.randrange(256) for _ in range(100)))
put("blocks.bin", bytes(rng.randrange(256) for _ in range(5000)))
put("old.bin", b"the old file, to be replaced\n")
put("note-dos.txt", b"Shopping list\r\n- batteries (AA)\r\n- serial cable\r\n\x1a")
put("note-unix.txt", b"Shopping list\n- batteries (AA)\n- serial cable\n")
PY

# Each run starts in this folder, the same path for both builds: host/ is the current
# folder of vantrel, drive/ the simulated Portfolio's drive.
run_dir="$work/run"

# Waits, up to a generous bound, until CONDITION (a shell command) holds.
wait_for() {
  local tries=0
  until eval "$1"; do
    tries=$((tries + 1))
    if ((tries > 3000)); then
      echo "$0: gave up waiting for: $1" >&2
      return 1
    fi
    sleep 0.01
  done
}

# Starts the simulated Portfolio, for one request, with OPTIONS on drive/; sets device and
# sim_pid. Its first line, the device, is read from a FIFO, which blocks until it comes.
start_sim() {
  mkfifo "$run_dir/sim.fifo"
  "$sim_program" --once "$@" "$run_dir/drive" >"$run_dir/sim.fifo" 2>"$run_dir/sim.err" &
  sim_pid=$!
  exec {sim_out}<"$run_dir/sim.fifo"
  if ! read -r -t 30 device <&"$sim_out"; then
    echo "$0: the simulated Portfolio did not start" >&2
    exit 2
  fi
  exec {sim_out}<&-
}

# Ends the simulated Portfolio: one that got a request ends by itself once the run has
# closed the line and it has stored what it got (waited for, up to a bound); one that got none
# (UNSERVED) is stopped.
stop_sim() {
  local unserved=$1
  if [ -n "$sim_pid" ]; then
    if [ -z "$unserved" ]; then
      wait_for "! grep -q '^[0-9]* (.*) [^Z]' /proc/$sim_pid/stat 2>/dev/null" || true
    fi
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
    sim_pid=""
  fi
}

# The case's parts, set by each case function:
#   sim_options   options of the simulated Portfolio, or "none" for a run without one
#   setup         shell commands run in host/ before the run (the drive is at ../drive)
#   args          vantrel's arguments; DEV stands for the device
#   lock_holder   "sim": a live UUCP lock names the simulator as the device's holder
#   unserved      "yes": the run is refused before it sends the simulator a request
#   stall         "after-blocks N": SIGINT once N blocks were marked and vantrel waits
case_fetch_small() {
  sim_options=()
  setup='cp ../../inputs/small.bin ../drive/SMALL.BIN'
  args=(-g 'C:\SMALL.BIN' small.bin DEV)
}
case_fetch_blocks() {
  sim_options=(--block-size=1000 --think=20)
  setup='cp ../../inputs/blocks.bin ../drive/BLOCKS.BIN; cp ../../inputs/old.bin blocks.bin'
  args=(-g 'C:\BLOCKS.BIN' blocks.bin DEV)
}
case_send_small() {
  sim_options=()
  setup='cp ../../inputs/small.bin small.bin'
  args=(-p small.bin 'C:\SMALL.BIN' DEV)
}
case_send_blocks() {
  sim_options=()
  setup='cp ../../inputs/blocks.bin blocks.bin'
  args=(-p blocks.bin 'C:\BLOCKS.BIN' DEV)
}
case_fetch_text() {
  sim_options=()
  setup='cp ../../inputs/note-dos.txt ../drive/NOTE.TXT'
  args=(-a -g 'C:\NOTE.TXT' note.txt DEV)
}
case_send_text() {
  sim_options=()
  setup='cp ../../inputs/note-unix.txt note.txt'
  args=(-a -p note.txt 'C:\NOTE.TXT' DEV)
}
case_fetch_to_stdout() {
  sim_options=(--block-size=40 --think=20)
  setup='cp ../../inputs/small.bin ../drive/SMALL.BIN'
  args=(-g 'C:\SMALL.BIN' - DEV)
}
case_time_out() {
  sim_options=(--quiet-after-bytes=0)
  setup='cp ../../inputs/small.bin ../drive/SMALL.BIN'
  args=(-t 1 -g 'C:\SMALL.BIN' small.bin DEV)
}
case_refused_missing_device() {
  sim_options=(none)
  setup=''
  args=(-g 'C:\SMALL.BIN' small.bin /dev/ttyNOSUCHPORT)
}
case_refused_busy_device() {
  sim_options=()
  setup='cp ../../inputs/small.bin ../drive/SMALL.BIN'
  args=(-g 'C:\SMALL.BIN' small.bin DEV)
  lock_holder=sim
  unserved=yes
}
case_refused_bad_name() {
  sim_options=()
  setup='cp ../../inputs/small.bin small.bin'
  args=(-p small.bin "C:\\DOCS\\" DEV)
  unserved=yes
}
case_cut_answer() {
  sim_options=(--block-size=1000 --think=20 --hang-up-after-bytes=1500)
  setup='cp ../../inputs/blocks.bin ../drive/BLOCKS.BIN'
  args=(-g 'C:\BLOCKS.BIN' blocks.bin DEV)
}
case_signal() {
  sim_options=(--block-size=1000 --think=20 --quiet-after-bytes=2004)
  setup='cp ../../inputs/blocks.bin ../drive/BLOCKS.BIN; cp ../../inputs/old.bin blocks.bin'
  args=(-g 'C:\BLOCKS.BIN' blocks.bin DEV)
  stall="after-blocks 2"
}
case_trace() {
  sim_options=(--block-size=40 --think=20)
  setup='cp ../../inputs/small.bin ../drive/SMALL.BIN'
  args=(--trace ../trace.txt -g 'C:\SMALL.BIN' small.bin DEV)
}
case_list() {
  sim_options=(none)
  setup=''
  args=(--list)
}
cases=(fetch_small fetch_blocks send_small send_blocks fetch_text send_text fetch_to_stdout
  time_out refused_missing_device refused_busy_device refused_bad_name cut_answer signal
  trace list)

# Blocks until vantrel, the child of strace STRACE_PID, has marked N blocks on standard error
# and waits in poll for the next; then interrupts it.
interrupt_when_stalled() {
  # shellcheck disable=SC2034 # comm is set in the condition that wait_for evaluates
  local strace_pid=$1 blocks=$2 child="" comm=""
  # The shell before strace has a child of its own (mount), so look for vantrel by its name.
  wait_for "child=\$(cat /proc/$strace_pid/task/$strace_pid/children 2>/dev/null); child=\${child%% *};
    [ -n \"\$child\" ] && read -r comm 2>/dev/null </proc/\$child/comm && [ \"\$comm\" = vantrel ]"
  local marks
  marks=$(printf '%*s' "$blocks" '' | tr ' ' '+')
  wait_for "grep -q -F -- '$marks' '$run_dir/err'"
  # 7 is poll, 271 ppoll: the run sleeps waiting for the line.
  wait_for "read -r call _ </proc/$child/syscall && { [ \"\$call\" = 7 ] || [ \"\$call\" = 271 ]; }"
  kill -INT "$child"
}

# Runs case NAME with the vantrel of BUILD; leaves the raw results in OUT_DIR.
run_case() {
  local name=$1 build=$2 out_dir=$3
  sim_options=() setup='' args=() lock_holder='' stall='' unserved=''
  "case_$name"
  rm -rf "$run_dir"
  mkdir -p "$run_dir/host" "$run_dir/drive" "$out_dir"
  (cd "$run_dir/host" && eval "$setup")
  device=/dev/null
  if [ "${sim_options[0]:-}" != none ]; then start_sim "${sim_options[@]}"; fi
  local sim_seen=$sim_pid
  local run_args=() arg
  for arg in "${args[@]}"; do
    if [ "$arg" = DEV ]; then run_args+=("$device"); else run_args+=("$arg"); fi
  done
  local lock_text=""
  if [ "$lock_holder" = sim ]; then lock_text=$(printf '%10d\n' "$sim_pid"); fi
  # A private lock folder; the environment fixed, so that both builds see the same.
  local status=0
  (
    cd "$run_dir/host"
    # shellcheck disable=SC2016 # the inner shell expands its own arguments
    exec env -i PATH=/usr/bin:/bin LC_ALL=C.UTF-8 \
      unshare -m --propagation private -- /bin/sh -c '
        mount -t tmpfs -o size=1m compare-runs /var/lock || exit 125
        if [ -n "$1" ]; then printf "%s\n" "$1" >"/var/lock/LCK..${2##*/}"; fi
        shift 2
        exec strace -f -x -s 65536 -o ../strace.raw "$@"' sh "$lock_text" "$device" \
      "$build/vantrel" "${run_args[@]}"
  ) </dev/null >"$run_dir/out" 2>"$run_dir/err" &
  local strace_pid=$!
  if [ -n "$stall" ]; then interrupt_when_stalled "$strace_pid" "${stall#after-blocks }" || true; fi
  wait "$strace_pid" || status=$?
  stop_sim "$unserved"
  echo "$status" >"$out_dir/status"
  cp "$run_dir/out" "$out_dir/stdout"
  cp "$run_dir/err" "$out_dir/stderr"
  cp "$run_dir/sim.err" "$out_dir/portfolio" 2>/dev/null || : >"$out_dir/portfolio"
  python3 - "$run_dir" "$out_dir" "$sim_seen" <<'PY'
import hashlib, os, re, sys

run_dir, out_dir, sim_pid = sys.argv[1:4]

def digest(data):
    return hashlib.sha256(data).hexdigest()[:16]

# Console text: the pseudo-terminal's number is the run's own.
def plain_text(text):
    if sim_pid:
        text = re.sub(rf"(?<![\w.]){sim_pid}(?![\w])", "SIM", text)
    text = re.sub(r"LCK\.\.\d+", "LCK..N", text)
    return re.sub(r"/dev/pts/\d+", "/dev/pts/N", text)

# A trace's text with its times as T and the bytes of one direction in a row as one record,
# since how they were split depends on when they came.
def trace_records(text):
    record = re.compile(r"^\s*\d+\.\d+ ([<>])\s+\d+\s+((?:[0-9a-f]{2} )*[0-9a-f]{2})\s+\|.*\|$")
    more = re.compile(r"^\s*\+\d+\s+((?:[0-9a-f]{2} )*[0-9a-f]{2})\s+\|.*\|$")
    lines, way, run = [], None, []
    def flush():
        if way:
            lines.append(f"T {way} {len(run)}")
            lines.extend("    " + " ".join(run[i:i + 16]) for i in range(0, len(run), 16))
    for line in text.splitlines():
        first, rest = record.match(line), more.match(line)
        if first and first.group(1) == way:
            run.extend(first.group(2).split())
        elif first:
            flush()
            way, run = first.group(1), first.group(2).split()
        elif rest and way:
            run.extend(rest.group(1).split())
        else:
            flush()
            way, run = None, []
            lines.append(re.sub(r"\d+\.\d+", "T", line))
    flush()
    return lines

for name in ("stdout", "stderr", "portfolio"):
    path = os.path.join(out_dir, name)
    with open(path, "rb") as f:
        data = f.read()
    # Bytes other than printable ASCII, tabs and line ends as \xHH, so that a diff shows them.
    text = "".join(chr(b) if 32 <= b < 127 or b in (9, 10) else f"\\x{b:02x}" for b in data)
    with open(path, "w") as f:
        f.write(plain_text(text))

# The files the run left: mode, size and digest of each, the trace's times made placeholders.
listing = []
for top in ("host", "drive", "trace.txt"):
    base = os.path.join(run_dir, top)
    paths = []
    if os.path.isdir(base):
        for folder, dirs, files in os.walk(base):
            dirs.sort()
            for entry in sorted(files + dirs):
                paths.append(os.path.join(folder, entry))
    elif os.path.exists(base):
        paths.append(base)
    for path in paths:
        rel = os.path.relpath(path, run_dir)
        info = os.lstat(path)
        if os.path.isdir(path):
            listing.append(f"{rel}/ {oct(info.st_mode & 0o7777)}")
            continue
        with open(path, "rb") as f:
            data = f.read()
        if top == "trace.txt":
            text = data.decode("utf-8", "backslashreplace")
            listing.append(f"{rel} {oct(info.st_mode & 0o7777)}:")
            listing.extend("  " + line for line in trace_records(plain_text(text)))
            continue
        listing.append(f"{rel} {oct(info.st_mode & 0o7777)} {len(data)} {digest(data)}")
with open(os.path.join(out_dir, "files"), "w") as f:
    f.write("\n".join(listing) + "\n")
PY
  python3 - "$run_dir/strace.raw" "$out_dir/trace" "$build/vantrel" "$sim_seen" <<'PY'
import hashlib, re, sys

raw, out, program, sim_pid = sys.argv[1:5]
with open(raw, encoding="utf-8", errors="backslashreplace") as f:
    lines = f.read().splitlines()

# Calls split by another process's: "NAME(... <unfinished ...>" and "<... NAME resumed>...".
pending, joined = {}, []
for line in lines:
    m = re.match(r"^(\d+) (.*) <unfinished \.\.\.>$", line)
    if m:
        pending[m.group(1)] = (len(joined), m.group(2))
        joined.append(None)
        continue
    m = re.match(r"^(\d+) <\.\.\. \w+ resumed>(.*)$", line)
    if m and m.group(1) in pending:
        index, head = pending.pop(m.group(1))
        joined[index] = f"{m.group(1)} {head}{m.group(2)}"
        continue
    joined.append(line)
lines = [line for line in joined if line is not None]

pids = {}
def pid_name(pid):
    return pids.setdefault(pid, f"P{len(pids) + 1}")

memory_calls = {"brk", "mmap", "munmap", "mprotect", "madvise", "mremap"}
io_call = r'^(read|write)\((\d+), "((?:[^"\\]|\\.)*)"(?:\.\.\.)?, (\d+)\) = (\d+)$'

def normalised(call):
    call = call.replace(program, "VANTREL")
    call = re.sub(r"(LTMP\.vantrel\.)\d+\.[A-Za-z0-9]{6}", r"\1PID.XXXXXX", call)
    call = re.sub(r"(\.vantrel-)\d+-[A-Za-z0-9]{6}", r"\1PID-XXXXXX", call)
    # A pid where one stands (in text, as a result, as the target of a signal), so that a
    # size or a time-out that happens to equal it stays.
    names = dict((pid, alias) for pid, alias in pids.items())
    if sim_pid:
        names[sim_pid] = "SIM"
    def by_name(number):
        return names.get(number.group(0), number.group(0))
    call = re.sub(r'"(?:[^"\\]|\\.)*"', lambda text: re.sub(r"(?<![\w.])\d+(?![\w])", by_name, text.group(0)), call)
    call = re.sub(r"^((?:getpid|gettid|getppid|set_tid_address)\(.*\) = )(\d+)$",
                  lambda m: m.group(1) + names.get(m.group(2), m.group(2)), call)
    call = re.sub(r"^((?:kill|tgkill|tkill|pidfd_open)\()(\d+)(?:, (\d+))?",
                  lambda m: m.group(1) + names.get(m.group(2), m.group(2)) +
                  (", " + names.get(m.group(3), m.group(3)) if m.group(3) else ""), call)
    # A lock file's pid is padded to ten places.
    call = re.sub(r'"\s+(P\d+|SIM)\\n"', r'" \1\\n"', call)
    call = re.sub(r"0x[0-9a-f]{8,}", "ADDR", call)
    call = re.sub(r"/dev/pts/\d+", "/dev/pts/N", call)
    call = re.sub(r"LCK\.\.\d+", "LCK..N", call)
    # The pseudo-terminals' majors are 136 to 143.
    call = re.sub(r"makedev\(0x8[89a-f], (?:0x[0-9a-f]+|\d+)\)", "makedev(PTS, N)", call)
    call = re.sub(r"(TIOCGDEV, )\[\d+\]", r"\1[N]", call)
    call = re.sub(r"(statfs\((?:\w+|\"[^\"]*\"), )\{f_type=(\w+).*?\}\) =", r"\1{f_type=\2, ...}) =", call)
    call = re.sub(r"it_value=\{tv_sec=\d+, tv_nsec=\d+\}", "it_value=TIME", call)
    if re.match(r"(ppoll|pselect6|nanosleep|clock_nanosleep|rt_sigtimedwait|clock_gettime)\(", call):
        call = re.sub(r"\{tv_sec=\d+, tv_nsec=\d+\}", "TIME", call)
    call = re.sub(r"^(poll\(\[.*\], \d+, )[1-9]\d*\)", r"\1T)", call)
    call = re.sub(r"^(getrandom\()\"[^\"]*\"", r'\1"RANDOM"', call)
    call = re.sub(r"\"P\d+ \(vantrel\) [^\"]*\"", '"STAT"', call)
    call = re.sub(r"si_pid=[\w]+, si_uid=\d+", "si_pid=PID, si_uid=UID", call)
    call = re.sub(r"(?<![\w.])\d+\.\d{6}(?![\w])", "T", call)
    return call

records = []
for line in lines:
    m = re.match(r"^(\d+) (.*)$", line)
    if not m:
        continue
    who, call = pid_name(m.group(1)), m.group(2).strip()
    call = re.sub(r"\s+= ", " = ", call)
    name = re.match(r"^(\w+)\(", call)
    if name and name.group(1) in memory_calls:
        continue
    plain = normalised(call)
    # Bytes whose text was normalised (a pid, a device's number) lose their count too.
    before, after = re.match(io_call, call), re.match(io_call, plain)
    if before and after and before.group(3) != after.group(3):
        plain = f'{after.group(1)}({after.group(2)}, "{after.group(3)}", SIZE) = SIZE'
    records.append(f"{who} {plain}")

def io_of(record):
    # (pid, call, fd, data, size) of a successful read or write that moved bytes, else None.
    m = re.match(r'^(P\d+) (read|write)\((\d+), "((?:[^"\\]|\\.)*)"(?:\.\.\.)?, (?:\d+|SIZE)\) = (\d+|SIZE)$', record)
    if not m or m.group(5) == "0":
        return None
    size = m.group(5)
    return m.group(1), m.group(2), m.group(3), m.group(4), int(size) if size.isdigit() else size

def joined_size(a, b):
    return a + b if isinstance(a, int) and isinstance(b, int) else "SIZE"

def waits_only(record):
    return re.match(r"^P\d+ (read|write)\(\d+, .*\) = -1 EAGAIN", record) is not None

# The reads that found nothing go; a poll goes when the next call is the read or write it
# waited for, on the same descriptor.
records = [r for r in records if not waits_only(r)]
# mkostemp draws from getrandom (once or more) only when a clock-made draw falls out of range.
kept, creating = [], False
for record in reversed(records):
    if creating and re.match(r"^P\d+ getrandom\(", record):
        continue
    creating = re.search(r"openat\(.*O_CREAT\|O_EXCL", record) is not None
    kept.append(record)
records = kept[::-1]
kept = []
for i, record in enumerate(records):
    m = re.match(r"^(P\d+) poll\(\[\{fd=(\d+), events=POLL(IN|OUT)\}\]", record)
    if m and i + 1 < len(records):
        nxt = io_of(records[i + 1])
        if nxt and nxt[0] == m.group(1) and nxt[2] == m.group(2):
            continue
    kept.append(record)
records = kept

# Back-to-back reads on one descriptor, or writes to one other than the line: one, with the
# bytes joined (vantrel's writes on the line stay as they are). What goes into the trace's
# file is compared as the file, whose records depend on how the reads came.
merged = []
last = None
line_fds, trace_fds = set(), set()
for record in records:
    opened = re.match(r'^P\d+ open(?:at)?\(.*"([^"]*)", .*\) = (\d+)$', record)
    if opened:
        if opened.group(1) == "/dev/pts/N":
            line_fds.add(opened.group(2))
        elif opened.group(1).endswith("trace.txt"):
            trace_fds.add(opened.group(2))
    closed = re.match(r"^P\d+ close\((\d+)\) = 0$", record)
    if closed:
        line_fds.discard(closed.group(1))
        trace_fds.discard(closed.group(1))
    io = io_of(record)
    if io and io[1] == "write" and io[2] in trace_fds:
        io = (io[0], io[1], io[2], "TRACE", "SIZE")
    if io and last and last[:3] == io[:3] and (io[1] == "read" or io[2] not in line_fds):
        last = (io[0], io[1], io[2], last[3] + io[3], joined_size(last[4], io[4]))
        if io[3] == "TRACE":
            last = io
        merged[-1] = last
        continue
    last = io
    merged.append(io if io else record)

def shown(item):
    if isinstance(item, str):
        return item
    who, call, fd, data, size = item
    if len(data) > 64:
        data = f"<{size} bytes {hashlib.sha256(data.encode()).hexdigest()[:16]}>"
        return f"{who} {call}({fd}, {data}) = {size}"
    return f'{who} {call}({fd}, "{data}") = {size}'

text = []
for item in merged:
    line = shown(item)
    if not text or text[-1] != line:
        text.append(line)
with open(out, "w") as f:
    f.write("\n".join(text) + "\n")
PY
}

total=0
different=0
for name in "${cases[@]}"; do
  total=$((total + 1))
  for side in before after; do
    if [ "$side" = before ]; then build=$before; else build=$after; fi
    run_case "$name" "$build" "$work/results/$side/$name"
  done
  report=""
  for part in status stdout stderr files portfolio trace; do
    if ! piece=$(diff -u --label "before/$name/$part" --label "after/$name/$part" \
      "$work/results/before/$name/$part" "$work/results/after/$name/$part"); then
      report+="$piece"$'\n'
    fi
  done
  name_shown=${name//_/-}
  if [ -z "$report" ]; then
    echo "$name_shown: same"
  else
    different=$((different + 1))
    echo "$name_shown: DIFFERENT"
    printf '%s' "$report"
  fi
done
echo "compare-runs: $((total - different)) of $total runs the same, $different different"
((different == 0))
