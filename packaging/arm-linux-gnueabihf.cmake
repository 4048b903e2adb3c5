# Cross build for 32-bit ARM Linux (armhf: ARMv7, hard-float) on a Debian host, with the
# arm-linux-gnueabihf compiler and the :armhf libraries installed beside the host's in their
# multiarch folders (scripts/bootstrap --armhf installs both):
#
#   cmake -S . -B build-armhf -G Ninja --toolchain packaging/arm-linux-gnueabihf.cmake
#
# The test binary and the programs it starts run under qemu's user-mode emulator. The 64-bit
# file offsets and times every 32-bit build needs are set in CMakeLists.txt, not here.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)
# GCC notes on 32-bit ARM that the passing of some arguments changed in GCC 7.1: it concerns
# only linking with code built by GCC 6 or older, which nothing here is.
set(CMAKE_CXX_FLAGS_INIT -Wno-psabi)

# Debian's multiarch layout has no separate sysroot: headers shared by every architecture stay
# in /usr/include; pkg-config reads only the armhf .pc files, and find_library and
# find_package look in the armhf folders because of the library architecture above.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/arm-linux-gnueabihf/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# Runs the test binary at discovery and under ctest; children it starts (the agent, the
# development backend) are run through binfmt_misc, which scripts/bootstrap --armhf sets up.
find_program(LARKSPIRE_QEMU_ARM qemu-arm-static REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${LARKSPIRE_QEMU_ARM})
