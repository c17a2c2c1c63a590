#!/usr/bin/env bash
# Runs a command inside the test environment of the Windows program: a private
# Wine prefix in the build tree, an X server of its own, Wine's server and helper
# processes started up front (so tests do not pay for them), and no window
# manager delays. Usage: scripts/with-wine.sh COMMAND [ARGS...]
#
# SP_WINE_LOADER chooses Wine's loader, and with it the default build and prefix:
#   32        (default) the 32-bit loader: build/win, prefix build/wpfx;
#   64        the 64-bit loader for the 64-bit test twin: build/win64, prefix
#             build/wpfx64 ("wine" and "wineboot" start the 64-bit loader);
#   emulated  as 64, and 32-bit programs started from there run under CPU
#             emulation (qemu-user, registered for this command only):
#             prefix build/wpfx-emu.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

# Debian's Wine starts without its preloader, so the libraries of each new
# Wine process lie where address randomisation puts them, and now and then
# over the address where Wine must map the shared user data (0x7ffe0000): that
# process then ends with 1 before the program runs, and under WINEDEBUG=-all
# without a word ("failed to map the shared user data", c0000018; about one
# start in 400 here, a few failed tests per run of the suite). Wine and every
# program it starts therefore run without address randomisation (its flag is
# 0x0040000 of the personality), where that address is always free.
if [ $((0x$(cat /proc/self/personality) & 0x0040000)) -eq 0 ]; then
  exec setarch "$(uname -m)" --addr-no-randomize "$0" "$@"
fi
loader="${SP_WINE_LOADER:-32}"

case "$loader" in
  32) default_build=win; default_prefix=wpfx ;;
  64) default_build=win64; default_prefix=wpfx64 ;;
  emulated) default_build=win64; default_prefix=wpfx-emu ;;
  *) echo "with-wine: SP_WINE_LOADER must be 32, 64 or emulated, not '$loader'" >&2; exit 2 ;;
esac
build="${SP_WIN_BUILD:-$root/build/$default_build}"
export SP_WIN_BUILD="$build"
export WINEPREFIX="${WINEPREFIX:-$root/build/$default_prefix}"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
# The recycle bin needs this folder, or deletions to it are silently final.
export XDG_DATA_HOME="${XDG_DATA_HOME:-$root/build/xdg-data}"
mkdir -p "$XDG_DATA_HOME" "$HOME/.local/share"

xvfb_pid=""
keeper_pid=""
emulator="$root/scripts/emulate-i386.sh"
emulator_registered=""
emulator_paused=""
cleanup() {
  [ -n "$keeper_pid" ] && kill "$keeper_pid" 2>/dev/null || true
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  if [ -n "$emulator_registered" ]; then bash "$emulator" off; fi
  if [ -n "$emulator_paused" ]; then bash "$emulator" resume; fi
}
trap cleanup EXIT

if [ "$loader" != 32 ]; then
  # Commands named "wine" and "wineboot" that start the 64-bit loader: Debian's
  # own prefer the 32-bit loader whenever it is installed.
  # Other commands (the test workers' own Wines) may be starting them right
  # now: each is written once, whole, and renamed into place.
  shims="$root/build/wine64-commands"
  mkdir -p "$shims"
  write_shim() {
    [ -x "$shims/$1" ] && [ "$(cat "$shims/$1")" = "$2" ] && return
    printf '%s\n' "$2" > "$shims/$1.$$"
    chmod +x "$shims/$1.$$"
    mv -f "$shims/$1.$$" "$shims/$1"
  }
  write_shim wine "$(printf '#!/bin/sh\nexec /usr/lib/wine/wine64 "$@"')"
  write_shim wineboot "$(printf '#!/bin/sh\nexec /usr/lib/wine/wine64 wineboot "$@"')"
  export PATH="$shims:$PATH" WINEARCH=win64 WINELOADER=/usr/lib/wine/wine64
fi
if [ "$loader" = 32 ]; then
  # An emulator registered for 32-bit programs would let the 32-bit loader
  # pass for native, and slow it down: it is off while this command runs.
  if bash "$emulator" pause; then emulator_paused=1; fi
  if ! bash "$emulator" starts; then
    echo "with-wine: Wine's 32-bit loader does not start on this machine (does its kernel" \
      "refuse 32-bit code?): use SP_WINE_LOADER=64, or emulated" >&2
    exit 1
  fi
fi
if [ "$loader" = emulated ]; then
  if bash "$emulator" on; then emulator_registered=1; fi
  bash "$emulator" check
fi

if [ -z "${SP_KEEP_DISPLAY:-}" ]; then
  # Xvfb takes a free display itself and names it once it accepts clients.
  display_file=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$display_file" >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 100); do [ -s "$display_file" ] && break; sleep 0.1; done
  n=$(tr -dc 0-9 < "$display_file")
  rm -f "$display_file"
  if [ -z "$n" ]; then echo "with-wine: Xvfb did not start" >&2; exit 1; fi
  export DISPLAY=":$n"
fi

mkdir -p "$WINEPREFIX"
wineserver -p
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot -i >/dev/null 2>&1
fi
# Without a window manager every hide or destroy of a window costs 2 s.
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >/dev/null 2>&1
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /t REG_SZ /d N /f >/dev/null 2>&1

# A hidden window of our own keeps Wine's helper processes alive outside the tests.
if [ -x "$build/bin/keeper.exe" ]; then
  wine "$build/bin/keeper.exe" >/dev/null 2>&1 &
  keeper_pid=$!
fi

"$@"
