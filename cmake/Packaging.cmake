# A Debian package of what cmake/Install.cmake installs: `cpack -G DEB` in the build directory.
set(CPACK_PACKAGE_NAME tarvimo)
set(CPACK_PACKAGE_VENDOR "The Tarvimo developers")
set(CPACK_PACKAGE_CONTACT "The Tarvimo developers <tarvimo@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "network traffic monitor for the desktop")
# Debian shows the long description as written, so its lines are kept short here.
string(
    JOIN
    "\n"
    CPACK_PACKAGE_DESCRIPTION
    "Tarvimo is a small Qt window that measures the traffic of every network"
    "interface of the machine. Once a second it reads the kernel's interface"
    "table and shows, for the selected interface, the bytes received and sent"
    "in the last second, the peak and the average, the totals, when counting"
    "started and for how long, the link speed, the hardware address and the"
    "adapter description."
    ""
    "Counting can be frozen, resumed and cleared, an interface that has gone"
    "away can be removed, and the window can stay on top of the others. It"
    "needs no special privileges.")
set(CPACK_GENERATOR DEB)
set(CPACK_STRIP_FILES ON)
# CPack's strip keeps the .comment section that Debian removes; the packaging script takes it out.
set(CPACK_TARVIMO_STRIP "${CMAKE_STRIP}")
set(CPACK_TARVIMO_BINDIR "${CMAKE_INSTALL_BINDIR}")
set(CPACK_TARVIMO_MODULEDIR "${TARVIMO_INSTALL_MODULEDIR}")
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/StripPackagedPrograms.cmake)

set(CPACK_DEBIAN_PACKAGE_NAME tarvimo)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
# Dependencies come from the libraries the binary links, as dpkg-shlibdeps (dpkg-dev) finds them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Recommends are given by hand and kept beside the Depends that dpkg-shlibdeps finds. The figures' narrow
# face: without it the window condenses its regular face to fit them. Qt's Wayland platform plugin: without
# it the window falls back to XWayland on a Wayland session.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-liberation, qt6-wayland")
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)

include(CPack)
