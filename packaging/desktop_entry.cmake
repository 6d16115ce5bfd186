# Run when installing (packaging/CMakeLists.txt): writes the desktop entry
# whose Exec names the program as installed under CMAKE_INSTALL_PREFIX, which
# `cmake --install --prefix` may have chosen then.
# In: METERLO_BINDIR (relative to the prefix, or absolute), METERLO_APP_ID,
# METERLO_ENTRY_TEMPLATE, METERLO_ENTRY_OUT.
if(IS_ABSOLUTE "${METERLO_BINDIR}")
  set(_program "${METERLO_BINDIR}/meterlo")
else()
  set(_program "${CMAKE_INSTALL_PREFIX}/${METERLO_BINDIR}/meterlo")
endif()
if(_program MATCHES "[\n\r]")
  message(FATAL_ERROR "A desktop entry cannot name a program at ${_program}")
endif()
# The Exec key's rules: % is doubled; a path with other characters than
# these is quoted, with \, ", ` and $ escaped inside the quotes; then every
# backslash is doubled once more, as in any string value of an entry.
string(REPLACE "%" "%%" METERLO_DESKTOP_EXEC "${_program}")
if(METERLO_DESKTOP_EXEC MATCHES "[^-A-Za-z0-9_./+@,:=%]")
  string(REPLACE "\\" "\\\\" METERLO_DESKTOP_EXEC "${METERLO_DESKTOP_EXEC}")
  string(REPLACE "\"" "\\\"" METERLO_DESKTOP_EXEC "${METERLO_DESKTOP_EXEC}")
  string(REPLACE "`" "\\`" METERLO_DESKTOP_EXEC "${METERLO_DESKTOP_EXEC}")
  string(REPLACE "$" "\\$" METERLO_DESKTOP_EXEC "${METERLO_DESKTOP_EXEC}")
  string(REPLACE "\\" "\\\\" METERLO_DESKTOP_EXEC "${METERLO_DESKTOP_EXEC}")
  set(METERLO_DESKTOP_EXEC "\"${METERLO_DESKTOP_EXEC}\"")
endif()
configure_file("${METERLO_ENTRY_TEMPLATE}" "${METERLO_ENTRY_OUT}" @ONLY)
