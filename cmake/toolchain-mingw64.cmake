# Cross-compiles the Windows x64 programs with Debian's MinGW-w64 (posix
# threads, for std::thread and friends), linked fully static so the .exe
# files need nothing but system DLLs.
#
#   prefix=$(scripts/build-win-deps.sh | tail -n1)
#   cmake -S . -B build-win -G Ninja \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake \
#         -DQV_WIN_DEPS="$prefix"
#
# QV_WIN_DEPS may also come from the environment. Tests run through
# scripts/wine-run.sh (CMAKE_CROSSCOMPILING_EMULATOR), so ctest works as is.
#
# -municode is added per target by the project, not here: it would make
# every executable, including CMake's own probes, need wmain.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QV_MINGW_TRIPLE x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${QV_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QV_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${QV_MINGW_TRIPLE}-windres)

# Prefix of the libraries from scripts/build-win-deps.sh.
if(NOT QV_WIN_DEPS AND DEFINED ENV{QV_WIN_DEPS})
  set(QV_WIN_DEPS "$ENV{QV_WIN_DEPS}")
endif()
set(QV_WIN_DEPS "${QV_WIN_DEPS}" CACHE PATH
    "Prefix printed by scripts/build-win-deps.sh (static Windows libraries)")
# try_compile projects read the toolchain again but not our cache.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QV_WIN_DEPS)

set(CMAKE_FIND_ROOT_PATH /usr/${QV_MINGW_TRIPLE})
if(QV_WIN_DEPS)
  list(PREPEND CMAKE_FIND_ROOT_PATH "${QV_WIN_DEPS}")
endif()
# Host programs (code generators, ninja) from the host; everything linked
# into the .exe only from the roots above, never from the host's /usr.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The MinGW platform file searches import libraries (.dll.a) first, and
# libz-mingw-w64-dev ships libz.dll.a beside libz.a; FindZLIB can be told.
set(ZLIB_USE_STATIC_LIBS ON)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")

get_filename_component(CMAKE_CROSSCOMPILING_EMULATOR
    "${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh" ABSOLUTE)
