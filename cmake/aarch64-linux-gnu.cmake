# Cross-builds for ARM64 Linux on an x86-64 Debian machine with g++-aarch64-linux-gnu and the
# arm64 multiarch -dev packages (scripts/setup-cross.sh installs both).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# Multiarch keeps the arm64 libraries in /usr/lib/aarch64-linux-gnu beside the host's; naming the
# architecture makes find_library and find_package look there and not in the x86-64 folder.
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# Test executables (and GoogleTest's discovery) run under qemu. They load the multiarch libc6:arm64
# at its own paths: mixing in the cross toolchain's copy (qemu -L /usr/aarch64-linux-gnu) hangs threads.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static)
