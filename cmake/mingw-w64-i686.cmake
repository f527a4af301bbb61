# Cross build for 32-bit Windows with Debian's MinGW-w64 (the posix thread model, which gives the
# C++ threads and pthread.h through winpthreads). Programs carry their runtime: libgcc, libstdc++
# and winpthreads are linked statically, so an .exe or .dll needs no MinGW DLL beside it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(QADDBOOK_MINGW_PREFIX i686-w64-mingw32)
set(CMAKE_C_COMPILER ${QADDBOOK_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QADDBOOK_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${QADDBOOK_MINGW_PREFIX}-windres)
set(CMAKE_AR ${QADDBOOK_MINGW_PREFIX}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${QADDBOOK_MINGW_PREFIX}-ranlib CACHE FILEPATH "")

# The build script adds the folder of the cross-built dependencies on the command line.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${QADDBOOK_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Test programs run under Wine on the build machine.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
