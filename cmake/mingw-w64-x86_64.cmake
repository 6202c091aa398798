# Cross build of the Windows console program with Debian's mingw-w64 toolchain
# (package g++-mingw-w64-x86-64). Programs are linked statically, so they run
# without extra DLLs; CTest runs them under wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KESTRIN_MINGW_PREFIX x86_64-w64-mingw32)
find_program(CMAKE_CXX_COMPILER NAMES ${KESTRIN_MINGW_PREFIX}-g++-posix ${KESTRIN_MINGW_PREFIX}-g++ REQUIRED)
# GoogleTest's own project enables C as well.
find_program(CMAKE_C_COMPILER NAMES ${KESTRIN_MINGW_PREFIX}-gcc-posix ${KESTRIN_MINGW_PREFIX}-gcc REQUIRED)
# The command's manifest is a resource.
find_program(CMAKE_RC_COMPILER NAMES ${KESTRIN_MINGW_PREFIX}-windres REQUIRED)
set(CMAKE_FIND_ROOT_PATH /usr/${KESTRIN_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

find_program(KESTRIN_WINE NAMES wine wine64)
if(KESTRIN_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${KESTRIN_WINE})
endif()
