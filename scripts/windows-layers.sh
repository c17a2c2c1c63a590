# The Windows layers of make test for a mode (scripts/wine-mode.sh), sourced
# by scripts/run-tests.sh and scripts/test-repeat.sh: windows_layers MODE calls
# `layer NAME COMMAND...` for each, which the caller defines.
windows_layers() {
  local mode=$1
  if [ "$mode" = native ]; then
    layer "Windows unit and end-to-end tests: the real installer (Wine, 32-bit loader)" \
      env SP_WINE_LOADER=32 SP_REPORT_NAME=win32 scripts/with-wine.sh bash scripts/windows-suite.sh
    layer "smoke of the shipped installer (Wine, 32-bit loader)" \
      env SP_WINE_LOADER=32 SP_REPORT_NAME=smoke scripts/with-wine.sh bash scripts/smoke-suite.sh
  fi
  layer "Windows unit and end-to-end tests: the 64-bit test twin (Wine, 64-bit loader)" \
    env SP_WINE_LOADER=64 SP_REPORT_NAME=win64 scripts/with-wine.sh bash scripts/windows-suite.sh
  if [ "$mode" = twin ]; then
    layer "smoke of the shipped installer (Wine, 32-bit loader under CPU emulation)" \
      env SP_WINE_LOADER=emulated SP_REPORT_NAME=smoke scripts/with-wine.sh bash scripts/smoke-suite.sh
  fi
}
