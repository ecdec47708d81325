# 32-bit Windows with mingw-w64, the Win32 threads variant: the posix
# variant's static thread library leaves memory behind at every FreeLibrary
# of the module (locks its runtime creates on first use and never frees), so
# a host that reloads the module grows. This variant has no std::thread or
# std::mutex; Windows code uses the system's own locks. Programs built here
# run under wine through wine-run.sh.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_C_COMPILER ${MINGW_TRIPLE}-gcc-win32)
set(CMAKE_CXX_COMPILER ${MINGW_TRIPLE}-g++-win32)
set(CMAKE_RC_COMPILER ${MINGW_TRIPLE}-windres)
set(CMAKE_OBJDUMP ${MINGW_TRIPLE}-objdump)

set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh)

# SSE2 arithmetic, as on the native x86-64 build: the same float results on
# both (no x87 excess precision), and vector types keep their ABI. A Windows
# caller guarantees only 4-byte stack alignment, so functions realign where
# they need more. M_PI and friends, which mingw hides in strict C++ mode.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse -mincoming-stack-boundary=2 -D_USE_MATH_DEFINES")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse -mincoming-stack-boundary=2 -D_USE_MATH_DEFINES")
