# Cross build for 64-bit Raspberry Pi OS (AArch64).
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(IRBEAM_CROSS_TRIPLE aarch64-linux-gnu)
set(IRBEAM_QEMU qemu-aarch64-static)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
