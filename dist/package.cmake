# The Debian package, made by CPack from the install rules: `cpack --config
# build/CPackConfig.cmake` writes build/package/tarnwick_<version>_<arch>.deb. Its
# dependencies are computed from the installed programs by dpkg-shlibdeps.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarnwick)
set(CPACK_PACKAGE_VERSION "${TARNWICK_PACKAGE_VERSION}")
set(CPACK_PACKAGE_VENDOR "The Tarnwick developers")
set(CPACK_PACKAGE_CONTACT "${TARNWICK_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "reprogram ignition units through their bootloader")
set(CPACK_PACKAGE_DESCRIPTION [[
Tarnwick reprograms the firmware of microcontroller-based ignition units
(AVR, dsPIC and SH-2 processors) through the unit's resident bootloader over a
serial port: it identifies the unit, checks that a firmware file fits it,
uploads and verifies the firmware, reads it back and transfers EEPROM ranges.

The package holds the window (tarnwick), which also builds self-contained
updaters, the same jobs from a terminal (tarnwick-cli), a simulated unit for
trying both without hardware (tarnwick-unitsim), a udev rule that gives
the user at the console access to USB serial adapters, and a systemd service
that runs a station unattended (disabled until the site enables it).]])
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY "${PROJECT_BINARY_DIR}/package")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_VERSION "${TARNWICK_PACKAGE_VERSION}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TARNWICK_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The maintainer scripts make the station's user and folders (debhelper's way, by hand).
set(CPACK_DEBIAN_PACKAGE_DEPENDS "systemd | systemd-standalone-sysusers | systemd-sysusers")
# The station's options file is the site's: an upgrade keeps its changes.
if(IS_ABSOLUTE "${TARNWICK_DEFAULTS_DIR}")
    set(tarnwick_defaults_file "${TARNWICK_DEFAULTS_DIR}/tarnwick-station")
else()
    set(tarnwick_defaults_file "${CPACK_PACKAGING_INSTALL_PREFIX}/${TARNWICK_DEFAULTS_DIR}/tarnwick-station")
endif()
file(WRITE "${CMAKE_CURRENT_BINARY_DIR}/conffiles" "${tarnwick_defaults_file}\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${CMAKE_CURRENT_BINARY_DIR}/conffiles"
    "${CMAKE_CURRENT_SOURCE_DIR}/systemd/postinst" "${CMAKE_CURRENT_SOURCE_DIR}/systemd/postrm")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
include(CPack)
