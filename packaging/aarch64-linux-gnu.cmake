# Cross build for 64-bit ARM Linux on a Debian host, with the aarch64-linux-gnu compiler and
# the :arm64 libraries installed beside the host's in their multiarch folders
# (scripts/bootstrap --arm64 installs both):
#
#   cmake -S . -B build-arm64 -G Ninja --toolchain packaging/aarch64-linux-gnu.cmake
#
# The test binary and the programs it starts run under qemu's user-mode emulator.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

# Debian's multiarch layout has no separate sysroot: headers shared by both architectures stay
# in /usr/include; pkg-config reads only the aarch64 .pc files, and find_library and
# find_package look in the aarch64 folders because of the library architecture above.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# Runs the test binary at discovery and under ctest; children it starts (the agent, the
# development backend) are run through binfmt_misc, which scripts/bootstrap --arm64 sets up.
find_program(LARKSPIRE_QEMU_AARCH64 qemu-aarch64-static REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${LARKSPIRE_QEMU_AARCH64})
