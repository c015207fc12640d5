#!/usr/bin/env bash
# Fetches the kernel that the UART tests boot: Debian's cloud kernel, whose 8250 UART driver
# is built in. Puts it at DEST (default: .cache/uart/vmlinuz in the source tree).
set -euo pipefail
cd "$(dirname "$0")/../.."
dest=${1:-.cache/uart/vmlinuz}
[[ -s $dest ]] && exit 0
find_image() {
  apt-cache depends linux-image-cloud-amd64 2>/dev/null | awk '/Depends: linux-image-/ {print $2; exit}'
}
image=$(find_image)
if [[ -z $image && $(id -u) == 0 ]]; then
  apt-get update -qq && image=$(find_image)
fi
[[ -n $image ]] || { echo "get-kernel: no linux-image-cloud-amd64 in the package lists" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$work" && apt-get download -q "$image" >/dev/null 2>&1) ||
  { echo "get-kernel: cannot download $image" >&2; exit 1; }
dpkg-deb -x "$work"/*.deb "$work/x"
mkdir -p "$(dirname "$dest")"
cp "$work"/x/boot/vmlinuz-* "$dest.part"
mv "$dest.part" "$dest"
echo "get-kernel: $image at $dest"
