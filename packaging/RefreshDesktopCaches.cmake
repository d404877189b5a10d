# Runs at the end of `cmake --install`. An install straight into a prefix
# (no DESTDIR) refreshes the caches that make the desktop see what was just
# installed: the desktop database, through which the browser hands halvane://
# links back to the app, and the icon theme cache. Staged installs (DESTDIR,
# as a package build does) leave this to the package manager's triggers.
if(NOT "$ENV{DESTDIR}" STREQUAL "")
  return()
endif()

set(datadir "${HALVANE_INSTALL_DATADIR}")
if(NOT IS_ABSOLUTE "${datadir}")
  set(datadir "${CMAKE_INSTALL_PREFIX}/${datadir}")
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
