# Cross build for the recorder: 32-bit ARM Linux, hard-float ABI (Debian's armhf).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)
set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabihf /usr/lib/arm-linux-gnueabihf)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/arm-linux-gnueabihf/pkgconfig:/usr/share/pkgconfig)
# Tests run under user-mode emulation; binfmt_misc is not relied on. The
# programs load the armhf C library of the machine's multiarch packages, so
# the loader must come from there too ("-L /"): the cross toolchain's own
# loader in /usr/arm-linux-gnueabihf is of another build, and with it threads
# and fork crash.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm-static;-L;/)
# The recorder's root file system carries its own C library but not this
# compiler's C++ runtime.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static-libstdc++ -static-libgcc")
# The whole program is built by this one compiler: GCC's notes that the
# argument passing of some types changed in GCC 7.1 concern nothing here.
set(CMAKE_CXX_FLAGS_INIT "-Wno-psabi")
