# Writes the header that names the tool's release (the file VERSION) and the
# commit it is built from, run at every build of the tool:
#   cmake -DSOURCE_DIR=... -DOUTPUT=.../tool_version_values.h -P cmake/version.cmake
# The header is rewritten only when a value changed, so a build of the same
# commit compiles nothing again. A tree with uncommitted changes to tracked
# files gives the commit "-dirty" after its hash; without git it is "unknown".
file(STRINGS ${SOURCE_DIR}/VERSION release LIMIT_COUNT 1)
if(NOT release MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+$")
  message(FATAL_ERROR "${SOURCE_DIR}/VERSION must hold a version MAJOR.MINOR.PATCH, not '${release}'")
endif()

execute_process(COMMAND git -C ${SOURCE_DIR} rev-parse --verify HEAD
  OUTPUT_VARIABLE commit RESULT_VARIABLE failed OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(failed)
  set(commit unknown)
else()
  execute_process(COMMAND git -C ${SOURCE_DIR} status --porcelain --untracked-files=no
    OUTPUT_VARIABLE changes RESULT_VARIABLE failed ERROR_QUIET)
  if(failed OR NOT changes STREQUAL "")
    string(APPEND commit -dirty)
  endif()
endif()

set(text "// Written by cmake/version.cmake at every build.\n#define SP_TOOL_RELEASE \"${release}\"\n#define SP_TOOL_COMMIT \"${commit}\"\n")
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} previous)
endif()
if(NOT previous STREQUAL text)
  file(WRITE ${OUTPUT} "${text}")
endif()
