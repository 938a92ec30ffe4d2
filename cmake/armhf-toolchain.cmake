# Cross build for Raspberry Pi OS (32-bit ARM, hard-float) with Debian's
# arm-linux-gnueabihf compilers; binaries run under qemu for the tests.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)

# BOTH, not ONLY: multiarch libraries such as librt and GoogleTest live in
# /usr/lib/arm-linux-gnueabihf, outside the cross root.
set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabihf)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# There is no binfmt handler on the build machines: CTest starts every ARM
# binary through qemu itself.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm-static -L /usr/arm-linux-gnueabihf)

# GCC's notes about the ARM parameter-passing ABI change of GCC 7 are not warnings.
set(CMAKE_CXX_FLAGS_INIT "-Wno-psabi")
