#!/usr/bin/env bash
# Installs the build into a scratch prefix and builds the Debian package, then checks that
# each holds exactly the expected files, and that lintian finds no error and no warning in
# the package where lintian is installed.
set -euo pipefail
build=$(cd "$1" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

files=(bin/vantrel
       share/bash-completion/completions/vantrel
       share/doc/vantrel/changelog.gz
       share/doc/vantrel/copyright
       share/man/man1/vantrel.1.gz)
expected=$(printf './%s\n' "${files[@]}")

cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
installed=$(cd "$scratch/prefix" && find . -type f | sort)
[ "$installed" = "$expected" ] || fail "installed tree holds:"$'\n'"$installed"
[ -x "$scratch/prefix/bin/vantrel" ] || fail "bin/vantrel is not executable"
gzip -t "$scratch/prefix/share/man/man1/vantrel.1.gz" || fail "the manual page is not gzipped"
grep -q '^\.TH VANTREL 1' <<<"$(zcat "$scratch/prefix/share/man/man1/vantrel.1.gz")" ||
  fail "the gzipped manual page is not vantrel(1)"
bash -n "$scratch/prefix/share/bash-completion/completions/vantrel" ||
  fail "the completion is not valid bash"
grep -q 'complete -F _vantrel vantrel' "$scratch/prefix/share/bash-completion/completions/vantrel" ||
  fail "the completion does not complete vantrel"

if ! command -v dpkg-shlibdeps >/dev/null; then
  echo "dpkg-shlibdeps is missing (package dpkg-dev): skipping the package check"
  exit 0
fi
(cd "$scratch" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/package" >/dev/null)
deb=$(ls "$scratch"/package/*.deb)
echo "package: $(basename "$deb")"
contents=$(dpkg-deb -c "$deb" | awk '{print $6}' | grep -v '/$' | sort)
echo "$contents"
[ "$contents" = "$(printf './usr/%s\n' "${files[@]}")" ] || fail "package holds other files"
info=$(dpkg-deb -f "$deb" Package Version Section Maintainer Depends Recommends Description)
echo "$info"
grep -qx 'Package: vantrel' <<<"$info" || fail "package name"
grep -qx 'Version: 0.1' <<<"$info" || fail "version"
grep -qx 'Section: utils' <<<"$info" || fail "section"
grep -q '^Maintainer: .' <<<"$info" || fail "maintainer"
grep -q '^Depends: .*libstdc++6' <<<"$info" || fail "no dependency on the C++ runtime"
grep -qx 'Recommends: bash-completion' <<<"$info" || fail "bash-completion is not recommended"
[ "$(grep -c 'move files between Linux and a Portfolio handheld' <<<"$info")" = 1 ] ||
  fail "the summary is repeated"
mkdir "$scratch/unpacked" && dpkg-deb -x "$deb" "$scratch/unpacked"
file -b "$scratch/unpacked/usr/bin/vantrel" | grep -q 'stripped' &&
  ! file -b "$scratch/unpacked/usr/bin/vantrel" | grep -q 'not stripped' ||
  fail "the packaged binary is not stripped"

if ! command -v lintian >/dev/null; then
  echo "lintian is missing: skipping its check of the package"
  exit 0
fi
report=$(lintian --tag-display-limit 0 "$deb" 2>&1 | grep -v 'running with root privileges' || true)
echo "lintian: ${report:-no tags}"
if grep -E '^(E|W):' <<<"$report"; then fail "lintian reports errors or warnings"; fi
echo "install tree and package: as expected"
