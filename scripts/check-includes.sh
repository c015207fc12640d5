#!/usr/bin/env bash
# Checks that each file of src/, sim/ and tests/ includes what it uses and nothing more:
# include-what-you-use (Debian's iwyu) runs over BUILD_DIR's compile database (default: build,
# configured here if it has none) for each of their units, both platform units included, and
# for the headers they include. It prints each #include to add or remove and fails if there is
# one. scripts/iwyu.imp corrects the tool where it knows GCC's library and glibc wrongly.
# Usage: bash scripts/check-includes.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
if ! command -v include-what-you-use >/dev/null 2>&1; then
  echo "check-includes: include-what-you-use is missing (Debian: apt-get install iwyu)" >&2
  exit 2
fi
if [[ ! -f $build/compile_commands.json ]]; then
  cmake -S . -B "$build" >/dev/null
fi
exec python3 - "$PWD" "$build/compile_commands.json" <<'EOF'
import concurrent.futures
import json
import os
import re
import shlex
import subprocess
import sys
import time

root, database = sys.argv[1], sys.argv[2]
checked = ("src/", "sim/", "tests/")
platforms = ("src/link/platform/platform_linux.cc", "src/link/platform/platform_posix.cc")
jobs = min(6, os.cpu_count() or 1)


def relative(path):
    return os.path.relpath(os.path.realpath(path), root)


units = {}
for entry in json.load(open(database)):
    path = relative(os.path.join(entry["directory"], entry["file"]))
    if not path.startswith(checked):
        continue
    argv = entry.get("arguments") or shlex.split(entry["command"])
    units[path] = (entry["directory"], argv, os.path.join(entry["directory"], entry["file"]))
# A build compiles one platform unit; the other is checked with the same flags.
built = [p for p in platforms if p in units]
if not built:
    sys.exit(f"check-includes: {database} has no platform unit: is it vantrel's build?")
for other in platforms:
    if other not in units:
        directory, argv, source = units[built[0]]
        other_source = os.path.join(root, other)
        argv = [other_source if a == source else a.replace(built[0], other) for a in argv]
        units[other] = (directory, argv, other_source)

iwyu_options = ["--mapping_file=" + os.path.join(root, "scripts/iwyu.imp"),
                # Full declarations, no forward ones: a header that uses a type includes it.
                "--no_fwd_decls", "--max_line_length=160"]
iwyu_options += ["--check_also=" + os.path.join(root, d) + "*" for d in checked]


def run(path):
    directory, argv, source = units[path]
    # Clang's warnings are not GCC's: a -Werror build's flags must not stop the tool.
    flags = [a for a in argv[1:] if a != "-Werror"]
    command = ["include-what-you-use"] + [x for o in iwyu_options for x in ("-Xiwyu", o)] + flags
    done = subprocess.run(command, cwd=directory, capture_output=True, text=True)
    return path, done.returncode, done.stdout + done.stderr


started = time.monotonic()
with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
    reports = list(pool.map(run, sorted(units)))

adds, removes, errors = {}, {}, []
report = re.compile(r"^(.*) should (add|remove) these lines:$")
for path, status, output in reports:
    if status != 0 or re.search(r": (fatal )?error: ", output):
        errors.append(f"{path}: the tool could not read it:\n{output}")
        continue
    section = None
    for line in output.splitlines():
        found = report.match(line)
        if found:
            file = relative(found.group(1))
            section = (adds if found.group(2) == "add" else removes).setdefault(file, set())
        elif not line.strip() or line.startswith("The full include-list"):
            section = None
        elif section is not None:
            section.add(re.sub(r"\s+//", "  //", line.strip().removeprefix("- ")))

problems = 0
for file in sorted(set(adds) | set(removes)):
    lines = [f"  add    {x}" for x in sorted(adds.get(file, ()))]
    lines += [f"  remove {x}" for x in sorted(removes.get(file, ()))]
    if lines:
        problems += 1
        print(f"{file}:", *lines, sep="\n")
for error in errors:
    print(error)
took = time.monotonic() - started
version = subprocess.run(["include-what-you-use", "--version"], capture_output=True, text=True)
print(f"includes ({version.stdout.split(' based')[0].strip()}): {len(units)} units checked in {took:.0f} s, {problems} files to fix"
      + (f", {len(errors)} units not read" if errors else ""))
sys.exit(1 if problems or errors else 0)
EOF
