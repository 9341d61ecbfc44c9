# Cross build of the 32-bit module, the host's real target.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# The test32 target sets up what runs 32-bit programs here and points KELMORA_WINE32 at the
# 32-bit loader. CTest starts each test program through run-test-program, which keeps what the
# program starts off CTest's output.
if(DEFINED ENV{KELMORA_WINE32})
  get_filename_component(KELMORA_TOOLS ${CMAKE_CURRENT_LIST_DIR}/../tools ABSOLUTE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KELMORA_TOOLS}/run-test-program $ENV{KELMORA_WINE32})
endif()
