# Where a Linux desktop looks for the program, its menu entry, its store metadata, its icons and its manual.
include(GNUInstallDirs)

set(tarvimo_data_dir ${PROJECT_SOURCE_DIR}/data)

install(TARGETS tarvimo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The program finds the window's module by this place relative to its own (see the top CMakeLists.txt).
install(TARGETS tarvimo_window LIBRARY DESTINATION ${TARVIMO_INSTALL_MODULEDIR})

install(FILES ${tarvimo_data_dir}/${TARVIMO_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${tarvimo_data_dir}/${TARVIMO_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# Each icon keeps its size directory (16x16, ..., scalable) from the source tree. CONFIGURE_DEPENDS lets a
# build notice icons added or removed since the last configure.
file(GLOB tarvimo_icons CONFIGURE_DEPENDS ${tarvimo_data_dir}/icons/hicolor/*/apps/${TARVIMO_APP_ID}.png
     ${tarvimo_data_dir}/icons/hicolor/*/apps/${TARVIMO_APP_ID}.svg)
foreach(icon IN LISTS tarvimo_icons)
    file(RELATIVE_PATH icon_path ${tarvimo_data_dir}/icons/hicolor ${icon})
    get_filename_component(icon_subdir ${icon_path} DIRECTORY)
    install(FILES ${icon} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${icon_subdir})
endforeach()

# The manual carries the project version. Debian wants manuals compressed with gzip -9n (no name or time
# stamp, so the package builds reproducibly). Doing it at configure time keeps `cmake --install` working after
# a build of the tarvimo target alone; configure_file already reruns CMake when the page changes.
find_program(TARVIMO_GZIP gzip)
# Compresses the file named by the variable `file_var` beside itself and points the variable at the
# compressed copy; without gzip, or when it fails, the file is installed as it is.
function(tarvimo_gzip file_var)
    if(NOT TARVIMO_GZIP)
        return()
    endif()
    execute_process(COMMAND ${TARVIMO_GZIP} -9nfk ${${file_var}} RESULT_VARIABLE gzip_result)
    if(gzip_result EQUAL 0)
        set(${file_var} ${${file_var}}.gz PARENT_SCOPE)
    else()
        message(WARNING "gzip failed (${gzip_result}); ${${file_var}} is installed uncompressed")
    endif()
endfunction()

configure_file(${tarvimo_data_dir}/tarvimo.1 ${CMAKE_CURRENT_BINARY_DIR}/data/tarvimo.1 @ONLY)
set(tarvimo_manpage ${CMAKE_CURRENT_BINARY_DIR}/data/tarvimo.1)
tarvimo_gzip(tarvimo_manpage)
install(FILES ${tarvimo_manpage} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# Debian looks for the licence as /usr/share/doc/<package>/copyright.
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tarvimo RENAME copyright)

# A native Debian package keeps its history as /usr/share/doc/<package>/changelog.gz, compressed like the
# manual.
configure_file(${tarvimo_data_dir}/changelog ${CMAKE_CURRENT_BINARY_DIR}/data/changelog COPYONLY)
set(tarvimo_changelog ${CMAKE_CURRENT_BINARY_DIR}/data/changelog)
tarvimo_gzip(tarvimo_changelog)
install(FILES ${tarvimo_changelog} DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tarvimo)

# The systemd user unit of `tarvimo --record`, where systemd looks for the units of packages.
install(CODE "set(TARVIMO_INSTALL_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
          set(TARVIMO_UNIT_SOURCE \"${tarvimo_data_dir}/tarvimo-record.service\")
          set(TARVIMO_UNIT_BUILT \"${CMAKE_CURRENT_BINARY_DIR}/data/tarvimo-record.service\")
          include(\"${PROJECT_SOURCE_DIR}/cmake/InstallUserUnit.cmake\")")
