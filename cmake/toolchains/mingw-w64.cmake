# Cross build for 64-bit Windows with Debian's mingw-w64 (g++-mingw-w64-x86-64-posix, GCC 12).
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64.cmake -DMURKHALLS_WINDOWS_DEPS=DIR ...
# DIR is what scripts/windows-deps.sh prepared: static libsodium and Brotli, ICU's headers with
# an import library for Windows' own icu.dll, GoogleTest, and pkg-config files for them, so the
# project's pkg_check_modules calls find the Windows builds and never the host's.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(_mingw x86_64-w64-mingw32)

# The posix flavour: std::thread and std::mutex need it (the win32 one has neither in GCC 12).
set(CMAKE_C_COMPILER ${_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${_mingw}-windres)
set(CMAKE_AR ${_mingw}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${_mingw}-ranlib CACHE FILEPATH "")
set(CMAKE_DLLTOOL ${_mingw}-dlltool CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/${_mingw})
if(MURKHALLS_WINDOWS_DEPS)
  list(APPEND CMAKE_FIND_ROOT_PATH ${MURKHALLS_WINDOWS_DEPS})
  list(APPEND CMAKE_PREFIX_PATH ${MURKHALLS_WINDOWS_DEPS})
  # pkg-config reads only the Windows dependencies' files.
  set(ENV{PKG_CONFIG_LIBDIR} ${MURKHALLS_WINDOWS_DEPS}/lib/pkgconfig)
  set(ENV{PKG_CONFIG_PATH} "")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The dependencies' folder is passed on to try_compile projects.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES MURKHALLS_WINDOWS_DEPS)

# One self-contained .exe per program: no libstdc++, libgcc or winpthread DLLs beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# Windows 10 API level (icu.dll and per-monitor DPI awareness need it).
set(CMAKE_C_FLAGS_INIT "-D_WIN32_WINNT=0x0A00 -DWINVER=0x0A00")
set(CMAKE_CXX_FLAGS_INIT "-D_WIN32_WINNT=0x0A00 -DWINVER=0x0A00")

# Programs run under Wine for tests (add_test, gtest_discover_tests).
if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../../tests/windows/wine-run.sh)
endif()
