/*
 * Windows path rules for the shared folder code: lead bytes by the active code page, folders by
 * their attributes (a failed read counts as no folder), names compared without case. The run's
 * candidate folder list uses these rules.
 */
#include "locate/folders_win32.h"

#include <windows.h>

#include "run/kill_point.h"
#include "run/session.h"

namespace {

bool SystemIsLeadByte(unsigned char byte) { return IsDBCSLeadByte(byte) != FALSE; }

bool SystemIsDirectory(const char* path) {
  const DWORD attributes =
      READ_CALL("GetFileAttributes", path, INVALID_FILE_ATTRIBUTES, GetFileAttributesA(path));
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool SystemEqualNoCase(const char* a, const char* b) { return lstrcmpiA(a, b) == 0; }

}  // namespace

const PathSystem pathSystem = {SystemIsLeadByte, SystemIsDirectory, SystemEqualNoCase};
const FolderList candidateFolders = {session.candidateFolders, &pathSystem};
