# Run by CPack (CPACK_PRE_BUILD_SCRIPTS) on the staged files before it builds the package. CPACK_STRIP_FILES
# has stripped the programs already; this finishes the job the way Debian's dh_strip does, dropping the
# compiler's .comment and the .note sections, which nothing reads at run time.
if(NOT CPACK_TARVIMO_STRIP)
    message(FATAL_ERROR "no strip program was found when the project was configured")
endif()
set(root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
file(GLOB programs LIST_DIRECTORIES false "${root}/${CPACK_TARVIMO_BINDIR}/*"
                                          "${root}/${CPACK_TARVIMO_MODULEDIR}/*")
foreach(program IN LISTS programs)
    file(READ "${program}" magic LIMIT 4 HEX)
    if(NOT magic STREQUAL "7f454c46")
        continue()
    endif()
    execute_process(COMMAND "${CPACK_TARVIMO_STRIP}" --remove-section=.comment --remove-section=.note
                            "${program}" RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "${CPACK_TARVIMO_STRIP} failed on ${program} (${result})")
    endif()
endforeach()
