# Cross-building the Windows program on Debian: MinGW-w64 GCC with the POSIX thread model (std::thread,
# std::mutex), everything linked statically so that the .exe is one file that needs only Windows' own DLLs.
# NORVU_WIN_DEPS names the prefix that scripts/windows-deps filled (static simdjson, Abseil, RE2,
# GoogleTest, libcurl); Boost's headers are linked into it from Debian's own.
# Programs built for Windows run here through wine64: ctest, test discovery and try_run use it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(NORVU_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${NORVU_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${NORVU_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${NORVU_MINGW_TRIPLE}-windres)

if(NOT NORVU_WIN_DEPS AND DEFINED ENV{NORVU_WIN_DEPS})
  set(NORVU_WIN_DEPS $ENV{NORVU_WIN_DEPS})
endif()
# try_compile projects get a fresh cache: hand the prefix on to them.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES NORVU_WIN_DEPS)

set(CMAKE_FIND_ROOT_PATH /usr/${NORVU_MINGW_TRIPLE} ${NORVU_WIN_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
if(NORVU_WIN_DEPS)
  set(ENV{PKG_CONFIG_LIBDIR} "${NORVU_WIN_DEPS}/lib/pkgconfig")
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
endif()

# -static also takes winpthread in, which the POSIX thread model would otherwise load as a DLL.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

find_program(NORVU_WINE64 wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(NORVU_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${NORVU_WINE64})
endif()

# GCC for Windows cannot align the stack beyond 16 bytes, yet may spill 32-byte AVX values with aligned
# moves (GCC bug 54412); simdjson's AVX2/AVX-512 kernels would then fault. The assembler turns every
# aligned vector move into an unaligned one, which costs nothing on current processors.
set(CMAKE_C_FLAGS_INIT "-Wa,-muse-unaligned-vector-move")
set(CMAKE_CXX_FLAGS_INIT "-Wa,-muse-unaligned-vector-move")
