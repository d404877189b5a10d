# Writes the D-Bus activation file at install time, so that its Exec names
# the program where this install put it, also with `cmake --install --prefix`.
set(bindir "${HALVANE_INSTALL_BINDIR}")
if(NOT IS_ABSOLUTE "${bindir}")
  set(bindir "${CMAKE_INSTALL_PREFIX}/${bindir}")
endif()
set(datadir "${HALVANE_INSTALL_DATADIR}")
if(NOT IS_ABSOLUTE "${datadir}")
  set(datadir "${CMAKE_INSTALL_PREFIX}/${datadir}")
endif()

set(service "$ENV{DESTDIR}${datadir}/dbus-1/services/org.halvane.Desktop.service")
message(STATUS "Installing: ${service}")
file(WRITE "${service}" "[D-BUS Service]\nName=org.halvane.Desktop\nExec=${bindir}/halvane-desktop\n")
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${service}")
