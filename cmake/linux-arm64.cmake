# Cross build for 64-bit ARM Linux with Debian's aarch64-linux-gnu compilers;
# ctest runs the executables under qemu-aarch64 with the cross libraries of
# /usr/aarch64-linux-gnu, through the qemu-run wrapper beside this file.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# Headers and libraries from the cross sysroot, and from the arm64 packages
# of Debian's multiarch where they are installed (Google Benchmark for the
# bench's smoke run: libbenchmark-dev:arm64); programs from the host.
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu /)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Through bash, so the wrapper works even where a copy lost its mode bits.
set(CMAKE_CROSSCOMPILING_EMULATOR bash ${CMAKE_CURRENT_LIST_DIR}/qemu-run)
