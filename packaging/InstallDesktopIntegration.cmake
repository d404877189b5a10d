# Runs at the end of `cmake --install`, with the folders of this install.
#
# The D-Bus activation file is written here rather than configured at build
# time, so that its Exec names the program where this install put it, also
# with `cmake --install --prefix`.
#
# An install straight into a prefix (no DESTDIR) then refreshes the caches
# that make the desktop see what was just installed: the desktop database,
# through which the browser hands halvane:// links back to the app, and the
# icon theme cache. Staged installs (DESTDIR, as a package build does) leave
# this to the package manager's triggers.
foreach(dir bindir datadir)
  set(${dir} "${HALVANE_INSTALL_${dir}}")
  if(NOT IS_ABSOLUTE "${${dir}}")
    set(${dir} "${CMAKE_INSTALL_PREFIX}/${${dir}}")
  endif()
endforeach()

set(service "$ENV{DESTDIR}${datadir}/dbus-1/services/org.halvane.Desktop.service")
message(STATUS "Installing: ${service}")
file(WRITE "${service}" "[D-BUS Service]\nName=org.halvane.Desktop\nExec=${bindir}/halvane-desktop\n")
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${service}")

if(NOT "$ENV{DESTDIR}" STREQUAL "")
  return()
endif()

find_program(HALVANE_UPDATE_DESKTOP_DATABASE update-desktop-database)
if(HALVANE_UPDATE_DESKTOP_DATABASE)
  message(STATUS "Refreshing the desktop database: ${datadir}/applications")
  execute_process(COMMAND "${HALVANE_UPDATE_DESKTOP_DATABASE}" -q "${datadir}/applications"
                  RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(WARNING "update-desktop-database failed (${result}); halvane:// links may not reach the app until it runs")
  endif()
else()
  message(STATUS "update-desktop-database not found (desktop-file-utils); halvane:// links may need `xdg-mime default`")
endif()

find_program(HALVANE_GTK_UPDATE_ICON_CACHE NAMES gtk-update-icon-cache gtk4-update-icon-cache)
if(HALVANE_GTK_UPDATE_ICON_CACHE AND IS_DIRECTORY "${datadir}/icons/hicolor")
  message(STATUS "Refreshing the icon cache: ${datadir}/icons/hicolor")
  # A prefix of its own has no index.theme for hicolor; the cache is still
  # valid for the icons in it.
  execute_process(COMMAND "${HALVANE_GTK_UPDATE_ICON_CACHE}" -q -f -t "${datadir}/icons/hicolor"
                  RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(WARNING "gtk-update-icon-cache failed (${result})")
  endif()
endif()
