# What goes with the binary: the manual page, bash completion, the JSON
# schema of --json and the systemd units (disabled until the user enables
# them).
set(TARNLET_SYSTEMD_UNIT_DIR "lib/systemd/system" CACHE STRING
  "Where the systemd units go (relative paths are under the install prefix)")

# The page names the project's VERSION.
configure_file(${PROJECT_SOURCE_DIR}/man/tarnlet.8.in ${PROJECT_BINARY_DIR}/man/tarnlet.8 @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/man/tarnlet.8
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man8)
install(FILES ${PROJECT_SOURCE_DIR}/completion/tarnlet
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES ${PROJECT_SOURCE_DIR}/schema/tarnlet.schema.json
  DESTINATION ${CMAKE_INSTALL_DATADIR}/tarnlet)

# The services name the installed binary.
set(TARNLET_UNITS)
foreach(unit tarnlet-rtc-to-system.service tarnlet-system-to-rtc.service
    tarnlet-metrics.service)
  configure_file(${PROJECT_SOURCE_DIR}/systemd/${unit}.in
    ${PROJECT_BINARY_DIR}/systemd/${unit} @ONLY)
  list(APPEND TARNLET_UNITS ${PROJECT_BINARY_DIR}/systemd/${unit})
endforeach()
list(APPEND TARNLET_UNITS ${PROJECT_SOURCE_DIR}/systemd/tarnlet-system-to-rtc.timer
  ${PROJECT_SOURCE_DIR}/systemd/tarnlet-metrics.timer)
install(FILES ${TARNLET_UNITS} DESTINATION ${TARNLET_SYSTEMD_UNIT_DIR})
