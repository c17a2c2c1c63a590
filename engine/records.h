// Record processing on this system: the record walk (patch/walk.h) and the
// search for installed files (patch/search.h), carried out with Win32 over the
// run's session.
#pragma once

#include <stdint.h>

#include "patch/walk.h"

// Brings every installed file the records name to the new version. `records`
// is the first byte after the magic, `length` the bytes from there to the end
// of the patch file. False: nothing was replaced and a failure was counted,
// or the run was ended after an error message, or the user cancelled the
// drive scan (session.cancelled, nothing more is shown).
bool ApplyRecords(const uint8_t* records, uint32_t length);

// The walk's result, for the driver's exit code (see ExitCodeOfWalk).
WalkResult WalkRecordsOfSession(const uint8_t* records, uint32_t length);

// The same as a run on the NT family (`isNt`) or the 9x family would do it.
bool ApplyRecordsOnFamily(const uint8_t* records, uint32_t length, bool isNt);

// The search alone over the session's candidate folders (see patch/search.h).
bool LocateTargetFile(const char* name, char* foundPath, const uint32_t* crcList,
                      int32_t crcCount, bool acceptAnyCopy, int32_t& searchPosition,
                      bool allowDriveScan);
bool SearchForFile(const char* name, char* foundPath, const uint32_t* crcList, int32_t crcCount,
                   bool allowDriveScan);
bool ScanFolder(const char* name, char* pathBuffer, int depth, const uint32_t* crcList,
                int32_t crcCount);
