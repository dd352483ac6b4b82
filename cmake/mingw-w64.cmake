# Cross build for 64-bit Windows with MinGW-w64 (Debian: g++-mingw-w64-x86-64-posix) against the
# prefix of tabrova-win64-toolchain.tar.xz (Qt 5.15 in qt5/, libcurl, libzip, pugixml, libdeflate,
# libtiff, libwebp in libs/) and zlib from libz-mingw-w64-dev. scripts/windows/build.sh unpacks the
# prefix into build-win64/ and passes TABROVA_WIN64_PREFIX; libjpeg-turbo (static, made from
# Debian's source package) and GoogleTest, when built for the tests, are in TABROVA_WIN64_EXTRA (a
# list of further prefixes).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TABROVA_MINGW x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${TABROVA_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TABROVA_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${TABROVA_MINGW}-windres)

if(NOT TABROVA_WIN64_PREFIX)
  if(DEFINED ENV{TABROVA_WIN64_PREFIX})
    set(TABROVA_WIN64_PREFIX "$ENV{TABROVA_WIN64_PREFIX}")
  else()
    set(TABROVA_WIN64_PREFIX "${CMAKE_CURRENT_LIST_DIR}/../build-win64/tabrova-win64-toolchain")
  endif()
endif()
get_filename_component(TABROVA_WIN64_PREFIX "${TABROVA_WIN64_PREFIX}" ABSOLUTE)
# try_compile projects read this file again: hand the settings on.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TABROVA_WIN64_PREFIX TABROVA_WIN64_EXTRA)

set(CMAKE_FIND_ROOT_PATH
  ${TABROVA_WIN64_PREFIX}/qt5 ${TABROVA_WIN64_PREFIX}/libs ${TABROVA_WIN64_EXTRA} /usr/${TABROVA_MINGW})
list(APPEND CMAKE_PREFIX_PATH ${TABROVA_WIN64_PREFIX}/qt5 ${TABROVA_WIN64_PREFIX}/libs ${TABROVA_WIN64_EXTRA})
# Libraries, headers and packages only from the prefixes; programs (moc, rcc, uic, pkg-config)
# from the build machine.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config: only the prefix's files; they name a placeholder prefix (/opt/tbrv1/deps-win64),
# which --define-prefix replaces with where each .pc file lies.
set(ENV{PKG_CONFIG_LIBDIR}
  "${TABROVA_WIN64_PREFIX}/libs/lib/pkgconfig:/usr/${TABROVA_MINGW}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
set(PKG_CONFIG_ARGN --define-prefix)

# CTest runs the test programs under Wine (scripts/windows/test.sh sets the Wine up).
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
