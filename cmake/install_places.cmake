# Installs files into a folder that may lie outside the install prefix.
#
#   tarnlet_install(FILES|PROGRAMS DIR FILE... [RENAME NAME])
#
# DIR relative, or absolute under CMAKE_INSTALL_PREFIX, is a folder under the
# prefix, which `cmake --install --prefix` and DESTDIR move. DIR outside the
# prefix (/etc for the prefix /usr, as GNUInstallDirs' FULL_SYSCONFDIR has
# it, or a folder given by hand such as /lib/systemd/system-shutdown) is
# installed by its absolute path under DESTDIR as long as the install's
# prefix is the configured one; `cmake --install --prefix DIR` with another
# one puts it under DIR (DIR/etc/tarnlet, DIR/lib/systemd/system-shutdown),
# so that nothing lands outside DIR.
function(tarnlet_install kind dir)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "RENAME" "")
  set(files ${arg_UNPARSED_ARGUMENTS})
  set(rename)
  if(arg_RENAME)
    set(rename RENAME ${arg_RENAME})
  endif()
  if(IS_ABSOLUTE "${dir}")
    file(RELATIVE_PATH under_prefix "${CMAKE_INSTALL_PREFIX}" "${dir}")
    if(NOT under_prefix MATCHES "^\\.\\.(/|$)")
      set(dir "${under_prefix}")
    endif()
  endif()
  if(NOT IS_ABSOLUTE "${dir}")
    if(dir STREQUAL "")
      set(dir .)
    endif()
    install(${kind} ${files} DESTINATION "${dir}" ${rename})
    return()
  endif()
  if(kind STREQUAL "PROGRAMS")
    set(type PROGRAM)
  else()
    set(type FILE)
  endif()
  set(sources)
  foreach(f ${files})
    get_filename_component(f "${f}" ABSOLUTE)
    string(APPEND sources " \"${f}\"")
  endforeach()
  install(CODE "
    if(CMAKE_INSTALL_PREFIX STREQUAL \"${CMAKE_INSTALL_PREFIX}\")
      set(tarnlet_place \"${dir}\")
    else()
      set(tarnlet_place \"\${CMAKE_INSTALL_PREFIX}${dir}\")
    endif()
    file(INSTALL DESTINATION \"\${tarnlet_place}\" TYPE ${type} ${rename} FILES${sources})
  ")
endfunction()
