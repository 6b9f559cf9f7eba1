# Cross build for arm64 with Debian's cross toolchain (crossbuild-essential-
# arm64) against an arm64 root holding the libraries and their headers
# (scripts/arm64-build.sh makes it). Programs built here run through
# qemu-user, so ctest runs the unit tests under emulation.
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake -DSOREL_ARM64_ROOT=/path/to/root ...
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

if(NOT SOREL_ARM64_ROOT)
  set(SOREL_ARM64_ROOT "$ENV{SOREL_ARM64_ROOT}")
endif()
if(NOT SOREL_ARM64_ROOT)
  message(FATAL_ERROR "set SOREL_ARM64_ROOT to the arm64 root (see scripts/arm64-build.sh)")
endif()
# Kept for try_compile and the nested configure runs.
set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES SOREL_ARM64_ROOT)
set(CMAKE_SYSROOT ${SOREL_ARM64_ROOT})
set(CMAKE_FIND_ROOT_PATH ${SOREL_ARM64_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(ENV{PKG_CONFIG_SYSROOT_DIR} ${SOREL_ARM64_ROOT})
set(ENV{PKG_CONFIG_LIBDIR} "${SOREL_ARM64_ROOT}/usr/lib/aarch64-linux-gnu/pkgconfig:${SOREL_ARM64_ROOT}/usr/share/pkgconfig")

find_program(SOREL_QEMU qemu-aarch64-static qemu-aarch64)
if(SOREL_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${SOREL_QEMU} -L ${SOREL_ARM64_ROOT})
endif()
# The package's architecture for dpkg-shlibdeps and the file name.
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
