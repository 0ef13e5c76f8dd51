# Cross build for 64-bit Windows with Debian's MinGW-w64 (posix threads, so
# std::thread and std::mutex work), run under Wine.
#
#   cmake -S . -B build-windows -G Ninja --toolchain cmake/mingw-w64.cmake \
#     -DCN_WITH_HOST=OFF -DCN_WITH_UI=OFF -DCN_WITH_SERVICE=OFF -DCN_WITH_BENCH=OFF -DCN_WITH_E2E=OFF
#
# scripts/test-windows.sh does exactly that, then builds and runs ctest.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_cn_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_cn_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_cn_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${_cn_mingw}-windres)

# Libraries and headers only from the MinGW sysroot; build tools from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${_cn_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config must not hand out the build machine's Linux libraries.
set(ENV{PKG_CONFIG_LIBDIR} /usr/${_cn_mingw}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# Fully static: a MinGW DLL missing at run time makes Wine exit silently (53).
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

# Every program may use Asio, so Winsock comes with every link; the rest are
# MinGW's usual defaults.
set(CMAKE_C_STANDARD_LIBRARIES "-lws2_32 -lmswsock -lkernel32 -luser32 -lgdi32 -lwinspool -lshell32 -lole32 -loleaut32 -luuid -lcomdlg32 -ladvapi32"
    CACHE STRING "Libraries linked into every C program")
set(CMAKE_CXX_STANDARD_LIBRARIES "${CMAKE_C_STANDARD_LIBRARIES}"
    CACHE STRING "Libraries linked into every C++ program")

# Header-only libraries come from the build machine, but only their own
# folders: /usr/include itself would bring glibc's headers in.
get_property(_cn_in_try_compile GLOBAL PROPERTY IN_TRY_COMPILE)
if(NOT _cn_in_try_compile)
  set(CN_MINGW_HEADERS ${CMAKE_BINARY_DIR}/mingw-headers CACHE INTERNAL "")
  file(MAKE_DIRECTORY ${CN_MINGW_HEADERS})
  foreach(_cn_header asio.hpp asio nlohmann)
    if(EXISTS /usr/include/${_cn_header} AND NOT EXISTS ${CN_MINGW_HEADERS}/${_cn_header})
      file(CREATE_LINK /usr/include/${_cn_header} ${CN_MINGW_HEADERS}/${_cn_header} SYMBOLIC)
    endif()
  endforeach()
endif()
if(CN_MINGW_HEADERS)
  set(CMAKE_CXX_FLAGS_INIT "-isystem ${CN_MINGW_HEADERS}")
  # Asio settles its thread, mutex and event kinds where its configuration is
  # first read: Windows' own, unless <pthread.h> came first (MinGW's posix
  # threads bring it in with <thread>, <mutex> and GoogleTest). Files that
  # disagree share Asio's inline code, and a pool's threads started as one
  # kind were joined as the other: hangs and crashes under Wine. Read it
  # first in every file.
  string(APPEND CMAKE_CXX_FLAGS_INIT " -include asio/detail/config.hpp")
endif()
# Windows 10 API level; <windows.h> without winsock.h (Asio needs winsock2.h)
# and without the min/max macros.
string(APPEND CMAKE_CXX_FLAGS_INIT " -D_WIN32_WINNT=0x0A00 -DWIN32_LEAN_AND_MEAN -DNOMINMAX")
string(APPEND CMAKE_C_FLAGS_INIT " -D_WIN32_WINNT=0x0A00 -DWIN32_LEAN_AND_MEAN -DNOMINMAX")

# find_package(GTest) and find_package(nlohmann_json) answered for the cross
# build (GoogleTest compiled from Debian's sources).
list(APPEND CMAKE_PROJECT_TOP_LEVEL_INCLUDES ${CMAKE_CURRENT_LIST_DIR}/windows-dependencies.cmake)

# add_test runs each .exe under Wine, in a prefix of this build's own.
if(NOT _cn_in_try_compile)
  set(CN_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix CACHE PATH "Wine prefix the Windows tests run in")
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/wine-run.sh @ONLY CONTENT [=[#!/bin/sh
# Runs a Windows program under Wine in this build's prefix, headless.
export WINEPREFIX='@CN_WINEPREFIX@'
export WINEDEBUG=-all
export WINEDLLOVERRIDES='mscoree,mshtml='
# Headless unless scripts/test-windows.sh gave the prefix a virtual display
# (Xvfb) for the window tests; one prefix, one display.
unset DISPLAY WAYLAND_DISPLAY
[ -n "${CN_WINE_DISPLAY:-}" ] && export DISPLAY="$CN_WINE_DISPLAY"
# Wine's own services inherit the output of the call that starts them and
# would hold a reader's pipe (ctest's) open: start the prefix's server and
# services here with output discarded. scripts/test-windows.sh does it once
# and stops the server at the end; after a manual ctest: wineserver -k.
# The registry files appear only when the server saves them, so a marker of
# our own tells that the prefix is set up. The lock's descriptor is kept from
# Wine, whose services would otherwise hold it for ever.
mkdir -p "$WINEPREFIX"
(
  flock 9
  # Exits 0 only when it has started a new server (none was running).
  if wineserver -p </dev/null >/dev/null 2>&1 9>&- || [ ! -f "$WINEPREFIX/.cn-ready" ]; then
    if [ -f "$WINEPREFIX/.cn-ready" ]; then
      wine wineboot </dev/null >/dev/null 2>&1 9>&-
    else
      wine wineboot --init </dev/null >/dev/null 2>&1 9>&-
      touch "$WINEPREFIX/.cn-ready"
    fi
  fi
) 9>"$WINEPREFIX.lock"
exec wine "$@"
]=])
  file(CHMOD ${CMAKE_BINARY_DIR}/wine-run.sh PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run.sh)
endif()
