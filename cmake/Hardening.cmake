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

# A distribution's build (debhelper: CMAKE_BUILD_TYPE=None, its own dpkg-buildflags in CXXFLAGS with CPPFLAGS
# appended, and in LDFLAGS) brings many of these itself. A flag of ours is left out where the compiler's own
# flags already set it, or set it otherwise: its choice stands, nothing is given twice, and a second
# _FORTIFY_SOURCE at another level cannot warn on every file.
function(tarvimo_flag_family flag out)
    if(flag MATCHES "^-f")
        string(REGEX REPLACE "^-f(no-)?([^=]*).*$" "-f\\2" flag "${flag}")
        string(REGEX REPLACE "^-fstack-protector.*$" "-fstack-protector" flag "${flag}")
    elseif(flag MATCHES "^-[DU]")
        string(REGEX REPLACE "^-[DU]([^=]*).*$" "-D\\1" flag "${flag}")
    endif()
    set(${out} ${flag} PARENT_SCOPE)
endfunction()

function(tarvimo_without_given flags_var given)
    separate_arguments(given UNIX_COMMAND "${given}")
    set(families)
    foreach(flag IN LISTS given)
        tarvimo_flag_family("${flag}" family)
        list(APPEND families "${family}")
    endforeach()
    set(kept)
    foreach(flag IN LISTS ${flags_var})
        tarvimo_flag_family("${flag}" family)
        if(NOT family IN_LIST families)
            list(APPEND kept "${flag}")
        endif()
    endforeach()
    set(${flags_var} ${kept} PARENT_SCOPE)
endfunction()

tarvimo_without_given(tarvimo_harden_cpp "${CMAKE_CXX_FLAGS}")
tarvimo_without_given(tarvimo_harden_cxx "${CMAKE_CXX_FLAGS}")
# Our targets are programs and one module: LDFLAGS gives a link flag of ours only where it reaches both.
separate_arguments(exe_link UNIX_COMMAND "${CMAKE_EXE_LINKER_FLAGS}")
separate_arguments(module_link UNIX_COMMAND "${CMAKE_MODULE_LINKER_FLAGS}")
set(given_link)
foreach(flag IN LISTS exe_link)
    if(flag IN_LIST module_link)
        list(APPEND given_link "${flag}")
    endif()
endforeach()
list(JOIN given_link " " given_link)
tarvimo_without_given(tarvimo_harden_link "${given_link}")

# _FORTIFY_SOURCE needs an optimising build; without one glibc warns on every file. The last -O of the
# compiler's flags and the build type's decides: a distribution's None build optimises through CXXFLAGS.
function(tarvimo_optimises config out)
    string(TOUPPER "${config}" config)
    separate_arguments(flags UNIX_COMMAND "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${config}}")
    list(FILTER flags INCLUDE REGEX "^-O")
    set(optimises FALSE)
    if(flags)
        list(POP_BACK flags last)
        if(NOT last STREQUAL "-O0")
            set(optimises TRUE)
        endif()
    endif()
    set(${out} ${optimises} PARENT_SCOPE)
endfunction()

get_property(multi_config GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
if(multi_config)
    set(optimised_configs)
    foreach(config IN LISTS CMAKE_CONFIGURATION_TYPES)
        tarvimo_optimises("${config}" optimises)
        if(optimises)
            list(APPEND optimised_configs ${config})
        endif()
    endforeach()
    if(optimised_configs)
        list(JOIN optimised_configs "," optimised_configs)
        target_compile_options(tarvimo_options
                               INTERFACE "$<$<CONFIG:${optimised_configs}>:${tarvimo_harden_cpp}>")
    endif()
else()
    tarvimo_optimises("${CMAKE_BUILD_TYPE}" optimises)
    if(optimises)
        target_compile_options(tarvimo_options INTERFACE ${tarvimo_harden_cpp})
    else()
        set(tarvimo_harden_cpp)
    endif()
endif()
target_compile_options(tarvimo_options INTERFACE ${tarvimo_harden_cxx})
target_link_options(tarvimo_options INTERFACE ${tarvimo_harden_link})
list(JOIN tarvimo_harden_cpp " " cpp)
list(JOIN tarvimo_harden_cxx " " cxx)
list(JOIN tarvimo_harden_link " " link)
message(STATUS "Hardening: ${cpp} ${cxx} ${link}")
