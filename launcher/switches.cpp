/*
 * Reads the launcher's switches from two sources, command-line text and a fixed area of the loaded
 * image, into the shared launcher state. Both sources go through the same scanner, so each can set
 * /s, /k or /l.
 */
#include "launcher/switches.h"

LauncherState launcher;

namespace {

// The path after "/l" at `p`: spaces skipped, then a word or a quoted text.
void ReadLogPath(const char* p, char* path) {
  while (*p == ' ') ++p;
  if (*p == '/' || *p == '-') return;
  const char end = *p == '"' ? '"' : ' ';
  if (*p == '"') ++p;
  size_t length = 0;
  while (p[length] && p[length] != end) ++length;
  // An empty or too-long path leaves `path` unchanged.
  if (length == 0 || length >= kPathSize) return;
  for (size_t i = 0; i < length; ++i) path[i] = p[i];
  path[length] = 0;
}

}  // namespace

void ScanSwitches(const char* text, LauncherState& state) {
  if (!text) return;
  for (const char* p = text; *p; ++p) {
    if (p[0] != ' ' || (p[1] != '-' && p[1] != '/') || !p[2]) continue;
    const char letter = char(p[2] | 0x20);
    // The letter must be followed by a space or the end of text (only those give 0x20 here), so
    // "/sx" is not a switch.
    if ((letter != 's' && letter != 'k' && letter != 'l') || char(p[3] | 0x20) != 0x20) continue;
    if (letter == 's') state.launcherSilent = 1;
    else if (letter == 'k') state.killParent = 1;
    else if (!state.logPath[0] && p[3]) ReadLogPath(p + 3, state.logPath);
  }
}

void ReadSwitchArea(const uint8_t* imageBase, char* text) {
  const uint8_t* area = imageBase + kSwitchAreaOffset;
  uint32_t i = 0;
  // Copying stops one byte short of the area's size, so `text` always ends with a NUL.
  for (; i + 1 < kSwitchAreaSize && area[i]; ++i) text[i] = char(area[i]);
  text[i] = 0;
}
