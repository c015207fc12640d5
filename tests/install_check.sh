#!/usr/bin/env bash
# Installs the build into a scratch prefix and builds the Debian package, then checks that
# each holds exactly the expected files.
set -euo pipefail
build=$(cd "$1" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
installed=$(cd "$scratch/prefix" && find . -type f | sort)
expected=$'./bin/vantrel\n./share/man/man1/vantrel.1'
[ "$installed" = "$expected" ] || fail "installed tree holds:"$'\n'"$installed"
[ -x "$scratch/prefix/bin/vantrel" ] || fail "bin/vantrel is not executable"

if ! command -v dpkg-shlibdeps >/dev/null; then
  echo "dpkg-shlibdeps is missing (package dpkg-dev): skipping the package check"
  exit 0
fi
(cd "$scratch" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/package" >/dev/null)
deb=$(ls "$scratch"/package/*.deb)
echo "package: $(basename "$deb")"
contents=$(dpkg-deb -c "$deb" | awk '{print $6}' | grep -v '/$' | sort)
echo "$contents"
[ "$contents" = $'./usr/bin/vantrel\n./usr/share/man/man1/vantrel.1' ] || fail "package holds other files"
info=$(dpkg-deb -f "$deb" Package Version Section Maintainer Depends)
echo "$info"
grep -qx 'Package: vantrel' <<<"$info" || fail "package name"
grep -qx 'Version: 0.1' <<<"$info" || fail "version"
grep -qx 'Section: utils' <<<"$info" || fail "section"
grep -q '^Maintainer: .' <<<"$info" || fail "maintainer"
grep -q '^Depends: .*libstdc++6' <<<"$info" || fail "no dependency on the C++ runtime"
echo "install tree and package: as expected"
