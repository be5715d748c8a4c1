# Cross build for 64-bit Windows with Debian's mingw-w64 (the posix-thread compilers, which
# std::thread needs). Everything is linked statically, so the programs run on a Windows
# machine with no DLL beside them.
#
# TARNWICK_WINDOWS_DEPS names a folder of libraries built for Windows by
# scripts/windows_build.sh (GoogleTest, libsodium, the header-only libraries); it is searched
# with the compiler's own root.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(tarnwick_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${tarnwick_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${tarnwick_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${tarnwick_mingw}-windres)

# Kept in the cache, as a build re-runs CMake without the script's environment.
if(DEFINED ENV{TARNWICK_WINDOWS_DEPS})
    set(TARNWICK_WINDOWS_DEPS "$ENV{TARNWICK_WINDOWS_DEPS}" CACHE PATH "Libraries built for Windows")
endif()
set(CMAKE_FIND_ROOT_PATH ${TARNWICK_WINDOWS_DEPS} /usr/${tarnwick_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# -static alone still takes zlib's import library (libz.dll.a) where Debian has both, and the
# program would need zlib1.dll beside it; Wine has a zlib1.dll of its own, so only the
# package check sees it.
set(ZLIB_USE_STATIC_LIBS ON)
