# What goes with the binary: the manual page, bash completion, the JSON
# schema of --json, the systemd units (disabled until the user enables them),
# and for NUT the settings file, the state writer and the shutdown hook.
set(TARNLET_SYSTEMD_UNIT_DIR "lib/systemd/system" CACHE STRING
  "Where the systemd units go (relative paths are under the install prefix)")

# The page names the project's VERSION.
configure_file(${PROJECT_SOURCE_DIR}/man/tarnlet.8.in ${PROJECT_BINARY_DIR}/man/tarnlet.8 @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/man/tarnlet.8
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man8)
# The completion is written by the build (cli/CMakeLists.txt).
install(FILES ${PROJECT_BINARY_DIR}/completion/tarnlet
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES ${PROJECT_SOURCE_DIR}/schema/tarnlet.schema.json
  DESTINATION ${CMAKE_INSTALL_DATADIR}/tarnlet)

set(TARNLET_SYSTEMD_SHUTDOWN_DIR "lib/systemd/system-shutdown" CACHE STRING
  "Where the shutdown hook goes; systemd runs the hooks in /usr/lib/systemd/system-shutdown")
# The folder under /run that tarnlet-nut.service makes, the state file in it
# that dummy-ups reads, and NUT's killpower flag (upsmon's POWERDOWNFLAG).
set(TARNLET_RUNTIME_DIRECTORY tarnlet)
set(TARNLET_NUT_STATE_FILE /run/${TARNLET_RUNTIME_DIRECTORY}/nut.dev)
set(TARNLET_KILLPOWER_FLAG /etc/killpower)
# The shutdown hook asks NUT's upsmon itself (Debian's /sbin/upsmon is a
# wrapper that answers without asking while NUT is not configured) and
# writes its lines to the kernel log.
set(TARNLET_UPSMON /lib/nut/upsmon)
set(TARNLET_KERNEL_LOG /dev/kmsg)

# The services and scripts name the installed binary.
set(TARNLET_UNITS)
foreach(unit tarnlet-rtc-to-system.service tarnlet-system-to-rtc.service
    tarnlet-metrics.service tarnlet-nut.service tarnlet-schedule-sleep.service)
  configure_file(${PROJECT_SOURCE_DIR}/systemd/${unit}.in
    ${PROJECT_BINARY_DIR}/systemd/${unit} @ONLY)
  list(APPEND TARNLET_UNITS ${PROJECT_BINARY_DIR}/systemd/${unit})
endforeach()
list(APPEND TARNLET_UNITS ${PROJECT_SOURCE_DIR}/systemd/tarnlet-system-to-rtc.timer
  ${PROJECT_SOURCE_DIR}/systemd/tarnlet-metrics.timer
  ${PROJECT_SOURCE_DIR}/systemd/tarnlet-nut.timer
  ${PROJECT_SOURCE_DIR}/systemd/tarnlet-schedule.target)
install(FILES ${TARNLET_UNITS} DESTINATION ${TARNLET_SYSTEMD_UNIT_DIR})

# tarnlet-system-to-rtc.service's condition, the kernel's synchronised state.
add_executable(tarnlet-clock-synced ${PROJECT_SOURCE_DIR}/systemd/tarnlet-clock-synced.cpp)
target_link_options(tarnlet-clock-synced PRIVATE -Wl,--as-needed -static-libgcc)
install(TARGETS tarnlet-clock-synced RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/tarnlet)

foreach(script tarnlet-nut-state tarnlet-killpower tarnlet-schedule-generator)
  configure_file(${PROJECT_SOURCE_DIR}/systemd/${script}.in
    ${PROJECT_BINARY_DIR}/systemd/${script} @ONLY)
endforeach()
install(PROGRAMS ${PROJECT_BINARY_DIR}/systemd/tarnlet-nut-state
  DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/tarnlet)
install(PROGRAMS ${PROJECT_BINARY_DIR}/systemd/tarnlet-killpower
  DESTINATION ${TARNLET_SYSTEMD_SHUTDOWN_DIR})
# The example settings file goes where the tool reads it (TARNLET_CONFIG_FILE, which
# the help and the manual page name too). Under the prefix it is installed by
# a path relative to it, so that `cmake --install --prefix DIR` and DESTDIR
# both move it; only a place outside the prefix (/etc for the prefix /usr, or
# one given by hand) is installed by its absolute path, under DESTDIR.
get_filename_component(TARNLET_CONFIG_DIR ${TARNLET_CONFIG_FILE} DIRECTORY)
get_filename_component(TARNLET_CONFIG_NAME ${TARNLET_CONFIG_FILE} NAME)
file(RELATIVE_PATH TARNLET_CONFIG_DESTINATION ${CMAKE_INSTALL_PREFIX} ${TARNLET_CONFIG_DIR})
if(TARNLET_CONFIG_DESTINATION MATCHES "^\\.\\.(/|$)")
  set(TARNLET_CONFIG_DESTINATION ${TARNLET_CONFIG_DIR})
endif()
install(FILES ${PROJECT_SOURCE_DIR}/settings/tarnlet.conf
  DESTINATION ${TARNLET_CONFIG_DESTINATION} RENAME ${TARNLET_CONFIG_NAME})

# The schedule's generator writes the sleep timer from the settings file.
set(TARNLET_SYSTEMD_GENERATOR_DIR "lib/systemd/system-generators" CACHE STRING
  "Where the generator goes; systemd runs the generators in /usr/lib/systemd/system-generators")
install(PROGRAMS ${PROJECT_BINARY_DIR}/systemd/tarnlet-schedule-generator
  DESTINATION ${TARNLET_SYSTEMD_GENERATOR_DIR})

# The udev rule that gives the kernel's /dev/i2c-N nodes systemd device units.
set(TARNLET_UDEV_RULES_DIR "lib/udev/rules.d" CACHE STRING
  "Where the udev rule goes (relative paths are under the install prefix)")
install(FILES ${PROJECT_SOURCE_DIR}/systemd/60-tarnlet.rules DESTINATION ${TARNLET_UDEV_RULES_DIR})
