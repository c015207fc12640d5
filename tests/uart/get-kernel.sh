#!/usr/bin/env bash
# Fetches the kernels that the UART tests boot into FOLDER (default: .cache/uart in the source
# tree):
#   FOLDER/vmlinuz      Debian's cloud kernel, whose 8250 UART driver is built in;
#   FOLDER/usb/kernel   Debian's standard kernel, for the machine with an FTDI USB serial
#                       adapter, with the modules that its port needs beside it (NAME.ko) and
#                       their load order, each after those it depends on (FOLDER/usb/modules).
# Each is fetched once, and on its own: exits non-zero when either cannot be had.
set -euo pipefail
cd "$(dirname "$0")/../.."
folder=${1:-.cache/uart}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The kernel image package that the package META depends on.
image_of() {
  apt-cache depends "$1" 2>/dev/null | awk '/Depends: linux-image-/ {print $2; exit}'
}

updated=no
# Downloads the image package of META and unpacks it into $work/META.
unpack() {
  local meta=$1 image
  image=$(image_of "$meta")
  if [[ -z $image && $updated == no && $(id -u) == 0 ]]; then
    apt-get update -qq && updated=yes && image=$(image_of "$meta")
  fi
  [[ -n $image ]] || { echo "get-kernel: no $meta in the package lists" >&2; return 1; }
  mkdir -p "$work/$meta"
  (cd "$work/$meta" && apt-get download -q "$image" >/dev/null 2>&1) ||
    { echo "get-kernel: cannot download $image" >&2; return 1; }
  dpkg-deb -x "$work/$meta"/*.deb "$work/$meta/x"
  echo "get-kernel: $image" >&2
}

cloud_kernel() {
  [[ -s $folder/vmlinuz ]] && return 0
  unpack linux-image-cloud-amd64 || return 1
  mkdir -p "$folder"
  cp "$work"/linux-image-cloud-amd64/x/boot/vmlinuz-* "$folder/vmlinuz.part"
  mv "$folder/vmlinuz.part" "$folder/vmlinuz"
  echo "get-kernel: the cloud kernel at $folder/vmlinuz"
}

# The module NAME's file under the unpacked tree ROOT. A module's name may have '-' where its
# file has '_', and the other way round.
module_file() {
  local root=$1 name=$2
  find "$root/lib/modules" \( -name "$name.ko" -o -name "${name//_/-}.ko" -o \
    -name "${name//-/_}.ko" \) -print -quit
}

# The modules that the module in file KO needs loaded first, from its depends= field.
depends_of() { tr '\0' '\n' <"$1" | sed -n 's/^depends=//p' | head -n 1 | tr ',' ' '; }

# Adds NAME to ORDER after everything it depends on; the modules go into DEST.
declare -A placed=()
order=()
place() {
  local root=$1 dest=$2 name=$3 ko dependency
  [[ -n ${placed[$name]:-} ]] && return 0
  placed[$name]=1
  ko=$(module_file "$root" "$name")
  [[ -n $ko ]] || { echo "get-kernel: no module $name in the standard kernel" >&2; return 1; }
  for dependency in $(depends_of "$ko"); do place "$root" "$dest" "$dependency" || return 1; done
  cp "$ko" "$dest/$name.ko"
  order+=("$name")
}

# The kernel proper, out of the self-extracting IMAGE, into OUT: QEMU boots it directly, and
# the emulated machine is spared the decompression, some seconds of its boot. Without xz, or
# where the image holds no xz stream, the image itself.
bare_kernel() {
  local image=$1 out=$2 at
  at=$(LC_ALL=C grep -obUaP '\xfd7zXZ\x00' "$image" | head -n 1 | cut -d: -f1 || true)
  if [[ -n $at ]] && command -v xz >/dev/null; then
    # xz stops at the image's bytes after the stream, with the kernel whole.
    tail -c +$((at + 1)) "$image" | xz -dc >"$out" 2>/dev/null || true
    [[ $(head -c 4 "$out") == $'\x7fELF' ]] && return 0
  fi
  cp "$image" "$out"
}

# The standard kernel has USB as modules: the xHCI host controller's and the FTDI driver, with
# what they depend on.
usb_kernel() {
  [[ -s $folder/usb/kernel && -s $folder/usb/modules ]] && return 0
  unpack linux-image-amd64 || return 1
  local root="$work/linux-image-amd64/x" part="$folder/usb.part"
  rm -rf "$part" && mkdir -p "$part"
  place "$root" "$part" xhci-pci && place "$root" "$part" ftdi_sio || return 1
  printf '%s\n' "${order[@]}" >"$part/modules"
  bare_kernel "$(echo "$root"/boot/vmlinuz-*)" "$part/kernel"
  rm -rf "$folder/usb" && mv "$part" "$folder/usb"
  echo "get-kernel: the standard kernel at $folder/usb/kernel, with ${order[*]}"
}

status=0
cloud_kernel || status=1
usb_kernel || status=1
exit "$status"
