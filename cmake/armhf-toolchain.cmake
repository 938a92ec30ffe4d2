# Cross build for 32-bit Raspberry Pi OS (ARM, hard-float).
set(CMAKE_SYSTEM_PROCESSOR arm)
set(IRBEAM_CROSS_TRIPLE arm-linux-gnueabihf)
set(IRBEAM_QEMU qemu-arm-static)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
