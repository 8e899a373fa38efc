# A Debian package of what cmake/Install.cmake installs: `cpack -G DEB` in the build directory.
set(CPACK_PACKAGE_NAME tarvimo)
set(CPACK_PACKAGE_VENDOR "The Tarvimo developers")
set(CPACK_PACKAGE_CONTACT "The Tarvimo developers <tarvimo@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop network traffic monitor with usage history and data plans")
# Debian shows the long description as written, so its lines are kept short here. CPack puts one space before
# each line, a second one before a line that starts with one: such lines, the list, are shown as they stand.
# It strips the spaces off the last line, which therefore must not be one of them.
string(
    JOIN
    "\n"
    CPACK_PACKAGE_DESCRIPTION
    "Tarvimo is a network traffic monitor for Linux desktops, written in C++"
    "with Qt 6. Once a second it reads the kernel's interface table and shows,"
    "for each network interface, the bytes received and sent in the last"
    "second, the peak, the average and the totals, the link speed, the"
    "hardware address, the adapter description and whether the link is up."
    "Counting can be frozen, resumed and cleared."
    ""
    "It also offers:"
    " * a History page with a graph of the last 10 minutes and 24 hours, and"
    "   an opt-in usage ledger of every interface by day and month, kept in"
    "   SQLite, which counts what passed while the program was closed too;"
    " * data plans with a cap and a billing cycle, projected to the cycle's"
    "   end, with desktop notices at 80, 90 and 100 % of the cap and when the"
    "   projection goes over it;"
    " * an item in the panel's tray (StatusNotifierItem) with the rates and"
    "   today's usage;"
    " * a Programs page with the TCP traffic of each program, without root;"
    " * commands for scripts and status bars: --snapshot, --watch, --usage,"
    "   --plan and --programs print tables or JSON, and --metrics prints the"
    "   Prometheus text format for node exporter's textfile collector;"
    " * tarvimo --record, which keeps the usage history without a window,"
    "   and a systemd user unit that runs it."
    ""
    "The figures are exact to the byte. Tarvimo needs no special privileges.")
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
