#!/usr/bin/env bash
# Installs every Debian package that the build and the tests need, then prepares
# the private Wine prefix. Idempotent: quick when everything is already there.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  cmake make g++ clang libclang-rt-14-dev lld ccache
  g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix binutils-mingw-w64-i686
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  libz-mingw-w64-dev zlib1g-dev
  googletest libgtest-dev libbenchmark-dev
  libtomlplusplus-dev libcli11-dev libzopfli-dev lzma-dev
  wine wine64 wine32:i386 xvfb xauth x11-utils imagemagick fonts-ipafont-gothic locales
  python3-pytest python3-pytest-xdist python3-pefile nlohmann-json3-dev
  osslsigncode openssl bsdiff xdelta3 zstd xz-utils dpkg-dev
  debootstrap lintian man-db curl unzip python3-yaml
)

# Debian's source packages: the Windows tool's deflate encoder is built from one.
sources_list=/etc/apt/sources.list.d/selfpatch-sources.sources
if [[ ! -f $sources_list ]]; then
  printf '%s\n' 'Types: deb-src' 'URIs: http://deb.debian.org/debian' 'Suites: bookworm' \
    'Components: main' 'Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg' > "$sources_list"
  needs_update=1
fi

# CPU emulation of 32-bit programs (machines that refuse 32-bit code): qemu-user
# 10 from Debian's backports. Bookworm's own 7.2 takes MAP_FIXED_NOREPLACE for
# a mere hint, so Wine's reservation of the 32-bit address space splits into
# some 60,000 calls: each start of a 32-bit program took over a minute, where
# qemu 10 takes about two seconds.
backports_list=/etc/apt/sources.list.d/selfpatch-backports.sources
if [[ ! -f $backports_list ]]; then
  printf '%s\n' 'Types: deb' 'URIs: http://deb.debian.org/debian' 'Suites: bookworm-backports' \
    'Components: main' 'Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg' > "$backports_list"
  needs_update=1
fi
emulator_ready() {
  /usr/bin/qemu-i386 --version 2>/dev/null |
    awk 'NR == 1 { split($3, v, "."); exit !(v[1] >= 10) }'
}

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})) || [[ -n ${needs_update:-} ]] || ! emulator_ready; then
  ((${#missing[@]})) && echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
  fi
  apt-get update -qq
  if ((${#missing[@]})); then
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  fi
  if ! emulator_ready; then
    echo "setup: installing qemu-user from bookworm-backports"
    # Without bookworm's qemu-user-static, whose backport would register every
    # emulator with the system.
    apt-get install -y -qq --no-install-recommends -t bookworm-backports qemu-user \
      qemu-user-static- qemu-user-binfmt- >/dev/null
    emulator_ready || { echo "setup: /usr/bin/qemu-i386 is older than qemu 10" >&2; exit 1; }
  fi
fi

bash scripts/mingw-zopfli.sh

# Japanese locale, so tests can run programs with the ANSI code page 932.
if ! locale -a 2>/dev/null | grep -qi '^ja_JP.utf8$'; then
  sed -i 's/^# *ja_JP.UTF-8 UTF-8/ja_JP.UTF-8 UTF-8/' /etc/locale.gen
  grep -q '^ja_JP.UTF-8 UTF-8' /etc/locale.gen || echo 'ja_JP.UTF-8 UTF-8' >> /etc/locale.gen
  locale-gen >/dev/null
fi
echo "setup: packages ready"
