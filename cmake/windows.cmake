# The Windows build (cmake/mingw-w64-x86_64.cmake): the code above the system's seam, and
# the in-process tests of its units, run under Wine. It takes the neutral units that
# scripts/check-neutral.sh lists, and the seam's Windows side (foo_win32.cc beside the neutral
# foo.h) as it comes. The simulator, the POSIX and Linux parts, the end-to-end, preload and UART
# tests, the packaging checks, the fuzz targets and the benchmark are the Linux build's.

# mingw-w64 keeps the stack protector's and the fortified calls' checks in libssp, which the
# driver links when it sees the option at the link too.
target_link_options(vantrel_build_flags INTERFACE -fstack-protector-strong)

# The sources that the check compiles for another system are the ones built here.
file(STRINGS scripts/check-neutral.sh vantrel_neutral_sources REGEX "^ +src/.+\\.cc$")
list(TRANSFORM vantrel_neutral_sources STRIP)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS scripts/check-neutral.sh)
set(vantrel_win32_sources src/cli/ports_win32.cc src/link/console/kept_text_win32.cc
    src/link/console/own_terminal_win32.cc src/link/console/terminal_win32.cc
    src/link/line/serial_port_win32.cc src/link/trace/trace_win32.cc)

add_library(vantrel_neutral STATIC ${vantrel_neutral_sources} ${vantrel_win32_sources})
configure_file(src/cli/version.h.in ${CMAKE_CURRENT_BINARY_DIR}/generated/cli/version.h @ONLY)
target_include_directories(vantrel_neutral PUBLIC src ${CMAKE_CURRENT_BINARY_DIR}/generated)
target_link_libraries(vantrel_neutral PUBLIC vantrel_build_flags setupapi)

# The build's programs run under Wine, in a prefix of the build's own (scripts/test-windows.sh
# keeps a wineserver running in it for the run).
set(VANTREL_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine-prefix CACHE PATH "The Wine prefix the build's programs run in")
find_program(VANTREL_WINE wine)
if(NOT CMAKE_CROSSCOMPILING_EMULATOR AND VANTREL_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_COMMAND} -E env WINEPREFIX=${VANTREL_WINE_PREFIX} WINEDEBUG=-all
                                    ${VANTREL_WINE})
endif()

if(BUILD_TESTING)
  add_subdirectory(tests)
endif()
