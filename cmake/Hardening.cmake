# Builds our code the way Debian builds its own packages: the distribution's hardening flags from
# dpkg-buildflags (fortified functions, stack protector, full RELRO and immediate binding, PIE), plus stack
# clash and control-flow protection where this compiler offers them. Included after tarvimo_options is
# defined; the flags go on that target, so they reach every target of ours and nothing else. The sanitizer
# build stays as it is: AddressSanitizer brings its own checks and replaces the fortified functions.
include(CheckCXXCompilerFlag)

if(TARVIMO_SANITIZE)
    set(tarvimo_harden_default OFF)
else()
    set(tarvimo_harden_default ON)
endif()
option(TARVIMO_HARDEN "Build with the distribution's hardening flags (not with TARVIMO_SANITIZE)"
       ${tarvimo_harden_default})

if(NOT TARVIMO_HARDEN OR TARVIMO_SANITIZE)
    return()
endif()

find_program(TARVIMO_DPKG_BUILDFLAGS dpkg-buildflags)

set(tarvimo_harden_cpp)
set(tarvimo_harden_cxx)
set(tarvimo_harden_link)
if(TARVIMO_DPKG_BUILDFLAGS)
    foreach(kind IN ITEMS CPPFLAGS CXXFLAGS LDFLAGS)
        execute_process(
            COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all ${TARVIMO_DPKG_BUILDFLAGS}
                    --get ${kind} OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE
            RESULT_VARIABLE result)
        if(NOT result EQUAL 0)
            message(FATAL_ERROR "dpkg-buildflags --get ${kind} failed (${result}); "
                                "configure with -DTARVIMO_HARDEN=OFF to build without hardening")
        endif()
        separate_arguments(flags UNIX_COMMAND "${flags}")
        # Debugging and optimisation belong to the build type; the prefix maps only make sense for a
        # Debian source package's own directory.
        list(FILTER flags EXCLUDE REGEX "^-(g.*|O.*|f(file|debug|macro)-prefix-map=.*)$")
        if(kind STREQUAL "CPPFLAGS")
            set(tarvimo_harden_cpp ${flags})
        elseif(kind STREQUAL "CXXFLAGS")
            set(tarvimo_harden_cxx ${flags})
        else()
            set(tarvimo_harden_link ${flags})
        endif()
    endforeach()
else()
    # What Debian 12's dpkg-buildflags gives with hardening=+all, for machines without it.
    set(tarvimo_harden_cpp -D_FORTIFY_SOURCE=2)
    set(tarvimo_harden_cxx -fstack-protector-strong -Wformat -Werror=format-security)
    set(tarvimo_harden_link -Wl,-z,relro -Wl,-z,now)
    set(CMAKE_POSITION_INDEPENDENT_CODE ON)
    include(CheckPIESupported)
    check_pie_supported()
endif()

# Newer distributions add these two themselves; where the compiler lacks one for this processor (control-flow
# protection is x86 only), it is left out.
foreach(flag IN ITEMS -fstack-clash-protection -fcf-protection)
    if(NOT flag IN_LIST tarvimo_harden_cxx)
        string(MAKE_C_IDENTIFIER "TARVIMO_HAS${flag}" has_flag)
        check_cxx_compiler_flag(${flag} ${has_flag})
        if(${has_flag})
            list(APPEND tarvimo_harden_cxx ${flag})
        endif()
    endif()
endforeach()

# _FORTIFY_SOURCE needs an optimising build; without one glibc warns, and -Werror makes that an error.
target_compile_options(
    tarvimo_options INTERFACE "$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:${tarvimo_harden_cpp}>"
                              ${tarvimo_harden_cxx})
target_link_options(tarvimo_options INTERFACE ${tarvimo_harden_link})
list(JOIN tarvimo_harden_cpp " " cpp)
list(JOIN tarvimo_harden_cxx " " cxx)
list(JOIN tarvimo_harden_link " " link)
message(STATUS "Hardening: ${cpp} ${cxx} ${link}")
