#!/usr/bin/env bash
# Prints the path of an archive of a fresh, minimal Debian 12 system
# (debootstrap --variant=minbase: what any Debian 12 machine has, and no build
# packages), for tests that install the released tool on a clean machine.
# Made once, in about two minutes with some 50 MB of downloads, and kept in
# SP_CACHE_DIR (default /var/cache/selfpatch), outside any checkout, so that
# fresh clones on the same machine share it. Needs root.
set -euo pipefail
cache=${SP_CACHE_DIR:-/var/cache/selfpatch}
archive=$cache/debian12-minbase.tar.zst
if [[ -f $archive ]]; then
  echo "$archive"
  exit 0
fi
mkdir -p "$cache"
work=$(mktemp -d "$cache/debootstrap.XXXXXX")
trap 'rm -rf "$work"' EXIT
echo "debian-root: making a minimal Debian 12 with debootstrap (once; about two minutes)" >&2
if ! debootstrap --variant=minbase bookworm "$work/root" http://deb.debian.org/debian >"$work/log" 2>&1; then
  tail -20 "$work/log" >&2
  exit 1
fi
# Nothing to download later: the package lists and cache go.
rm -rf "$work/root/var/cache/apt/archives/"*.deb "$work/root/var/lib/apt/lists/"*
tar -C "$work/root" --numeric-owner -I 'zstd -T0 -3' -cf "$work/root.tar.zst" .
mv "$work/root.tar.zst" "$archive"
echo "$archive"
