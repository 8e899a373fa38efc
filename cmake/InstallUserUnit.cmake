# Run at install time: the unit names the program by its installed path, which only the prefix of this
# installation gives (cmake --install --prefix, or the package's /usr).
set(TARVIMO_BINDIR "${CMAKE_INSTALL_PREFIX}/${TARVIMO_INSTALL_BINDIR}")
if(IS_ABSOLUTE "${TARVIMO_INSTALL_BINDIR}")
    set(TARVIMO_BINDIR "${TARVIMO_INSTALL_BINDIR}")
endif()
configure_file("${TARVIMO_UNIT_SOURCE}" "${TARVIMO_UNIT_BUILT}" @ONLY)
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/lib/systemd/user" TYPE FILE FILES "${TARVIMO_UNIT_BUILT}")
