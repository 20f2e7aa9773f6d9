# Cross build for 64-bit ARM Linux (phones and tablets) with Debian's cross compiler
# (crossbuild-essential-arm64) against an arm64 sysroot: Debian's :arm64 packages unpacked into
# a folder, not installed on this machine (see tools/aarch64-guest/sysroot.sh). tools/cross.sh
# aarch64 makes the sysroot; the programs and tests run in an emulated ARM system.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
# g++ notes where GCC 10 changed how pairs of doubles are passed; everything here is built by
# one compiler, so the note says nothing.
set(CMAKE_CXX_FLAGS_INIT "-Wno-psabi")

if(DEFINED ENV{TONKEL_CACHE_DIR})
  set(_tonkel_cache "$ENV{TONKEL_CACHE_DIR}")
else()
  get_filename_component(_tonkel_cache "${CMAKE_CURRENT_LIST_DIR}/../.cache" ABSOLUTE)
endif()
# tools/aarch64-guest/sysroot.sh keeps one tree per package list and points "sysroot" at the
# newest; the build keeps the one it was configured with.
if(DEFINED ENV{TONKEL_AARCH64_SYSROOT})
  set(CMAKE_SYSROOT "$ENV{TONKEL_AARCH64_SYSROOT}")
else()
  get_filename_component(CMAKE_SYSROOT "${_tonkel_cache}/aarch64/sysroot" REALPATH)
endif()
if(NOT EXISTS "${CMAKE_SYSROOT}/usr/lib/aarch64-linux-gnu")
  message(FATAL_ERROR "no arm64 sysroot at ${CMAKE_SYSROOT}: run tools/cross.sh aarch64")
endif()

# Libraries, headers and CMake packages come from the sysroot only (its multiarch folders:
# lib/aarch64-linux-gnu), never from this machine's; programs (pkg-config) from this machine.
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH "${CMAKE_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads the sysroot's .pc files and prefixes their paths with it, so a new
# pkg_check_modules needs nothing here, only its package in tools/cross.sh's list.
set(ENV{PKG_CONFIG_LIBDIR} "${CMAKE_SYSROOT}/usr/lib/aarch64-linux-gnu/pkgconfig:${CMAKE_SYSROOT}/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${CMAKE_SYSROOT}")
set(ENV{PKG_CONFIG_PATH} "")

# Programs of this build (the tests, their discovery) run in an emulated ARM system: user-mode
# emulation here cannot start a thread, and every render starts one.
# The cache folder and the sysroot go along, so the tests run on the very libraries linked.
get_filename_component(_tonkel_run "${CMAKE_CURRENT_LIST_DIR}/../tools/aarch64-guest/run" ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR env "TONKEL_CACHE_DIR=${_tonkel_cache}"
  "TONKEL_AARCH64_SYSROOT=${CMAKE_SYSROOT}" "${_tonkel_run}")
