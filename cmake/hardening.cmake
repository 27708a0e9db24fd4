# Debian's hardening flags, as dpkg-buildflags gives them to a package's
# build: fortified libc calls, a strong stack protector, format checks, and
# relocations made read-only and bound at start-up (relro, now); Debian's
# compiler makes position-independent executables by itself. For the
# optimised builds (fortifying needs the optimiser), where the programs
# tested are the programs shipped; not beside the sanitizers or the fuzzers,
# whose own checks take the place of these. The optimisation and debugging
# flags stay the build type's, and source paths stay as they are.
find_program(DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$" OR KRV_SANITIZE
   OR KRV_FUZZ)
    return()
endif()
if(NOT DPKG_BUILDFLAGS)
    message(STATUS "No dpkg-buildflags (Debian's dpkg-dev): the programs are built without "
                   "Debian's hardening flags")
    return()
endif()
foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
    execute_process(
        COMMAND ${CMAKE_COMMAND} -E env "DEB_BUILD_MAINT_OPTIONS=hardening=+all reproducible=-fixfilepath,-fixdebugpath"
            "DEB_CXXFLAGS_MAINT_STRIP=-g -O2" ${DPKG_BUILDFLAGS} --get ${kind}
        OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    separate_arguments(flags UNIX_COMMAND "${flags}")
    if(kind STREQUAL LDFLAGS)
        add_link_options(${flags})
    else()
        add_compile_options(${flags})
    endif()
endforeach()
