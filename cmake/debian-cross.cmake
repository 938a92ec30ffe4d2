# What every cross build for Raspberry Pi OS shares: Debian's cross compilers
# for IRBEAM_CROSS_TRIPLE, its multiarch libraries, and qemu to run the result.
# The per-architecture toolchain files set the triple, the processor and the
# emulator, then include this one.
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${IRBEAM_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${IRBEAM_CROSS_TRIPLE}-g++)

# BOTH, not ONLY: multiarch libraries such as librt and GoogleTest live in
# /usr/lib/<triple>, outside the cross root.
set(CMAKE_FIND_ROOT_PATH /usr/${IRBEAM_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# There is no binfmt handler on the build machines: CTest starts every ARM
# binary through qemu itself. The programs run on Debian's multiarch
# libraries for the target (libc6:armhf and the rest, as on the Pi), not on
# the cross compiler's own copies: libraries such as libmosquitto come only
# as multiarch packages, and one process must not mix the two C libraries.
set(CMAKE_CROSSCOMPILING_EMULATOR ${IRBEAM_QEMU})

# GCC's notes about ARM parameter-passing ABI changes are not warnings.
set(CMAKE_CXX_FLAGS_INIT "-Wno-psabi")

# pkg-config must see the target's own libraries, never the build machine's.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/${IRBEAM_CROSS_TRIPLE}/pkgconfig:/usr/share/pkgconfig")
