# The Windows build (cmake/mingw-w64-x86_64.cmake): the code above the system's seam, and
# the in-process tests of its units, run under Wine. It takes the neutral units that
# scripts/neutral-sources.sh finds, and the seam's Windows side (foo_win32.cc beside the neutral
# foo.h) as it comes. The simulator, the POSIX and Linux parts, the end-to-end, preload and UART
# tests, the packaging checks, the fuzz targets and the benchmark are the Linux build's.

# mingw-w64 keeps the stack protector's and the fortified calls' checks in libssp, which the
# driver links when it sees the option at the link too.
target_link_options(vantrel_build_flags INTERFACE -fstack-protector-strong)

# The code above the system's seam, as scripts/neutral-sources.sh finds it (the neutral check
# compiles the same files): all of src/ but a system's own files. A source added or removed
# under src/ makes CMake find them again.
execute_process(COMMAND bash scripts/neutral-sources.sh WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
                OUTPUT_VARIABLE vantrel_neutral_files COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCHALL "[^\n]+\\.cc" vantrel_neutral_sources "${vantrel_neutral_files}")
file(GLOB_RECURSE vantrel_all_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/*.cc ${CMAKE_SOURCE_DIR}/src/*.h)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS scripts/neutral-sources.sh)
set(vantrel_win32_sources
  src/cli/ports_win32.cc
  src/cli/process_win32.cc
  src/link/console/kept_text_win32.cc
  src/link/console/terminal_win32.cc
  src/link/line/link_win32.cc
  src/link/line/serial_port_win32.cc
  src/link/line/streams_win32.cc
  src/link/lock/port_hints_win32.cc
  src/link/lock/port_mutex_win32.cc
  src/link/path/com_name_win32.cc
  src/link/path/file_identity_win32.cc
  src/link/path/local_path_win32.cc
  src/link/path/path_status_win32.cc
  src/link/path/wide_path_win32.cc
  src/link/platform/bauds_win32.cc
  src/link/signal/interrupt_win32.cc
  src/link/signal/signal_hold_win32.cc
  src/link/store/destination_win32.cc
  src/link/store/source_win32.cc
  src/link/stream/handle_channel_win32.cc
  src/link/trace/trace_win32.cc
  src/link/transfer/local_side_win32.cc
)
# The local file's Windows side, as it comes; vantrel.exe links once it is whole.
set(vantrel_local_win32_sources
  src/link/path/local_path_win32.cc
  src/link/path/path_status_win32.cc
  src/link/transfer/local_side_win32.cc
)
set(vantrel_local_side_whole ON)
foreach(source IN LISTS vantrel_local_win32_sources)
  if(EXISTS ${CMAKE_SOURCE_DIR}/${source})
    list(APPEND vantrel_win32_sources ${source})
  else()
    set(vantrel_local_side_whole OFF)
  endif()
endforeach()
# The program's main() is compiled apart: in the library, the C runtime's call of main() would
# pull it into every test program, which has a main() of its own.
list(REMOVE_ITEM vantrel_neutral_sources src/cli/main.cc)

add_library(vantrel_neutral STATIC ${vantrel_neutral_sources} ${vantrel_win32_sources})
configure_file(src/cli/version.h.in ${CMAKE_CURRENT_BINARY_DIR}/generated/cli/version.h @ONLY)
target_include_directories(vantrel_neutral PUBLIC src ${CMAKE_CURRENT_BINARY_DIR}/generated)
target_link_libraries(vantrel_neutral PUBLIC vantrel_build_flags setupapi)
# vantrel.exe: main() and the library, linked static (it needs no DLL beyond Windows' own).
# Its manifest makes the process's code page UTF-8, so that main()'s narrow arguments carry
# any name. Until the local file's side is whole, main() is compiled alone.
if(vantrel_local_side_whole)
  enable_language(RC)
  add_executable(vantrel src/cli/main.cc packaging/windows/vantrel.rc)
  target_link_libraries(vantrel PRIVATE vantrel_neutral)
  target_link_options(vantrel PRIVATE -static)
else()
  add_library(vantrel_neutral_main OBJECT src/cli/main.cc)
  target_link_libraries(vantrel_neutral_main PRIVATE vantrel_neutral)
endif()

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
