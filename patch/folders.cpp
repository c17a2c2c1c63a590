/*
 * Keeps the candidate folder list, a ';'-separated text with the newest entry first, and finds
 * folders in paths and free text to add to it. NextFolder is the only reader of entries.
 * AddFolderFront is the only writer, reached through AddIfDirectory, AddLongestExistingPrefix and
 * AddFoldersFromText, and it asks the PathSystem whether two entries are equal. Separator tests go
 * through IsTrailByte, so that a '\' which is the second byte of a double-byte character is never
 * taken for a separator. MakeNewFilePath builds a path under the first entry, and
 * PresetLogPathFault checks a preset log path with the same byte rules.
 */
#include "patch/folders.h"

#include <string.h>

namespace {

// ':' counts as a separator, so the name part of "C:x" is "x" and "C:" gets no '\' appended.
bool IsSeparator(char c) { return c == '\\' || c == '/' || c == ':'; }

// The list's last byte is never written, so the text always stays terminated.
constexpr size_t kListTextMax = kCandidateFoldersSize - 1;

}  // namespace

bool NextFolder(const char*& cursor, char* out) {
  while (*cursor == ';') ++cursor;
  if (*cursor == '\0') return false;
  size_t length = 0;
  while (cursor[length] != ';' && cursor[length] != '\0' && length < kFolderEntrySize - 1) {
    out[length] = cursor[length];
    ++length;
  }
  out[length] = '\0';
  cursor += length;
  while (*cursor == ';') ++cursor;
  return true;
}

void AddFolderFront(const FolderList& folders, const char* folder) {
  const size_t length = strlen(folder);
  if (length == 0 || length >= kPathSize) return;
  char* list = folders.text;

  char entry[kFolderEntrySize];
  const char* cursor = list;
  for (bool first = true;; first = false) {
    // The cursor already stands past the previous entry's ';', so `begin`, taken before NextFolder
    // moves it, points at the entry about to be read; the first entry starts at the list itself.
    char* begin = first ? list : const_cast<char*>(cursor);
    if (!NextFolder(cursor, entry)) break;
    if (!folders.system->equalNoCase(entry, folder)) continue;
    if (first) return;
    // Removes the old entry and its ';' by pulling the rest of the text over it, terminator
    // included.
    memmove(begin, cursor, strlen(cursor) + 1);
    break;
  }

  // Shifts the list right by the folder and its ';'. Bytes pushed past kListTextMax are dropped,
  // so a full list loses its oldest end. Example: list "C:\a;" and folder "D:\b" (4 characters)
  // give "D:\b;C:\a;".
  memmove(list + length + 1, list, kListTextMax - 1 - length);
  memcpy(list, folder, length);
  list[length] = ';';
}

bool IsTrailByte(const PathSystem& system, const char* start, const char* at) {
  size_t leadRun = 0;
  // Counts the run of lead-range bytes just before `at`. A trail byte may fall in that range too,
  // so only the run's parity decides. With lead, lead, x the two leads form one character and x
  // (even run) stands alone; with lead, x, x is a trail.
  for (const char* p = at; p > start && system.isLeadByte(static_cast<unsigned char>(p[-1]));
       --p) {
    ++leadRun;
  }
  return leadRun % 2 == 1;
}

const char* FindFileNamePart(const PathSystem& system, const char* path) {
  // Scans from the end, so the last real separator wins: "C:\d\f.txt" gives "f.txt".
  for (const char* p = path + strlen(path); p > path; --p) {
    if (IsSeparator(p[-1]) && !IsTrailByte(system, path, p - 1)) return p;
  }
  return path;
}

char* FindFileNamePart(const PathSystem& system, char* path) {
  return const_cast<char*>(FindFileNamePart(system, static_cast<const char*>(path)));
}

uint32_t ProductFolderLength(const char* path, const char* name) {
  const size_t pathLength = strlen(path);
  const size_t nameLength = strlen(name);
  // Example: path "C:\App\sub\x.dll" (16) and name "sub\x.dll" (9) give 7, the length of
  // "C:\App\".
  return uint32_t(pathLength > nameLength ? pathLength - nameLength : 0);
}

bool EnsureTrailingSeparator(const PathSystem& system, char* path, size_t capacity) {
  const size_t length = strlen(path);
  if (length == 0) return true;
  char* last = path + length - 1;
  if (IsSeparator(*last) && !IsTrailByte(system, path, last)) return true;
  // Needs room for the '\' and a new terminator: with capacity 260, a 258-character path fits and
  // a 259-character one does not.
  if (length + 2 > capacity) return false;
  last[1] = '\\';
  last[2] = '\0';
  return true;
}

bool AddIfDirectory(const FolderList& list, const char* path) {
  if (!list.system->isDirectory(path)) return false;
  AddFolderFront(list, path);
  return true;
}

size_t AddLongestExistingPrefix(const FolderList& list, const char* text, size_t length) {
  // Longer text is cut to what a kPathSize buffer holds.
  if (length >= kPathSize) length = kPathSize - 1;
  char work[kPathSize];
  memcpy(work, text, length);
  work[length] = '\0';
  // At i == length, work[i] is the terminator, so the whole text is tried first. After that, each
  // '\' or '/' from the end becomes the cut. Every prefix has at least 3 characters, so a bare
  // "C:" is never tried.
  for (size_t i = length; i >= 3; --i) {
    const char c = work[i];
    if (c != '\\' && c != '/' && c != '\0') continue;
    work[i] = '\0';
    if (AddIfDirectory(list, work)) return i;
  }
  return 0;
}

namespace {

// The start of the next embedded path at or after `p`: the character before a
// ':' (a drive letter) or a "\\" (a network path). Null at the end of the text.
const char* FindEmbeddedPath(const char* p) {
  for (; *p != '\0'; ++p) {
    if (p[1] == ':' || (p[0] == '\\' && p[1] == '\\')) return p;
  }
  return nullptr;
}

// A path in quotes ends at the closing quote, any other at a space.
char PathTerminator(const char* text, const char* p) {
  if (p > text && p[-1] == '"') return '"';
  if (p > text && p[-1] == '\'') return '\'';
  return ' ';
}

}  // namespace

bool AddFoldersFromText(const FolderList& list, const char* text) {
  // The whole text is tried, then its longest existing prefix, and only then paths embedded in it.
  if (AddIfDirectory(list, text)) return true;
  if (AddLongestExistingPrefix(list, text, strlen(text)) != 0) return true;

  int added = 0;
  for (const char* p = FindEmbeddedPath(text); p != nullptr; p = FindEmbeddedPath(p)) {
    // Example: in "C:\P\a.exe" /x written with quotes, the path starts at 'C' after a quote and so
    // ends at the closing quote. If C:\P exists, found is 4 and the scan resumes at "a.exe".
    const char* end = strchr(p, PathTerminator(text, p));
    const size_t pieceLength = end ? size_t(end - p) : strlen(p);
    const size_t found = AddLongestExistingPrefix(list, p, pieceLength);
    if (found == 0) {
      // Nothing exists here; stepping one character on keeps the same start from being found
      // again.
      ++p;
      continue;
    }
    ++added;
    // The found folder may reach the end of the text: never step past the NUL.
    if (p[found] == '\0') break;
    p += found + 1;
  }
  return added != 0;
}

bool MakeNewFilePath(const FolderList& list, const char* name, char* out) {
  out[0] = '\0';
  const char* cursor = list.text;
  NextFolder(cursor, out);
  // An empty list leaves `out` empty, and it stays empty here, so the result is the bare name.
  if (!EnsureTrailingSeparator(*list.system, out, kPathSize)) return false;
  const size_t folderLength = strlen(out);
  const size_t nameLength = strlen(name);
  // The name and its terminator must fit after the folder.
  if (folderLength + nameLength >= kPathSize) {
    out[0] = '\0';
    return false;
  }
  memcpy(out + folderLength, name, nameLength + 1);
  return true;
}

bool IsLogFileName(const char* path) {
  const size_t length = strlen(path);
  if (length < 4) return false;
  const char* end = path + length - 4;
  // OR with 0x20 lowers ASCII capitals, so ".LOG" passes; the dot is compared exactly.
  return end[0] == '.' && (end[1] | 0x20) == 'l' && (end[2] | 0x20) == 'o' &&
         (end[3] | 0x20) == 'g';
}

const char* PresetLogPathFault(const char* path, LeadByteTest isLeadByte) {
  if (!path || !*path) return "an empty path";
  const auto isSlash = [](char c) { return c == '\\' || c == '/'; };
  if (isSlash(path[0]) && isSlash(path[1]))
    return "a network or device path (\\\\server\\share, \\\\?\\, \\\\.\\)";
  if (isSlash(path[0])) return "a path from the root of the current drive (give the drive)";
  const char* below = path;
  const char letter = char(path[0] | 0x20);
  if (letter >= 'a' && letter <= 'z' && path[1] == ':') {
    if (!isSlash(path[2]))
      return "a drive without '\\' after it (a path from that drive's current folder)";
    // The drive and its '\' are not components, so the name rules start below them.
    below = path + 3;
  }
  if (const char* fault = RecordNameFault(below, isLeadByte)) return fault;
  if (!IsLogFileName(path)) return "a name that does not end in .log";
  // The dot of ".log" must stand alone, not be the second byte of a character.
  const char* dot = path + strlen(path) - 4;
  // IsTrailByte reads only isLeadByte, so the other two tests may be null.
  const PathSystem leadBytes{isLeadByte, nullptr, nullptr};
  if (isLeadByte && IsTrailByte(leadBytes, path, dot)) return "a name that does not end in .log";
  return nullptr;
}
