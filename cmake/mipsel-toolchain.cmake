# Cross build for the reference target, 32-bit little-endian MIPS.
# DVR_MIPSEL_SYSROOT holds the mipsel -dev packages unpacked by
# scripts/mipsel-sysroot.sh; the C library comes with the cross compiler.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR mips)
set(CMAKE_C_COMPILER mipsel-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER mipsel-linux-gnu-g++)

if(NOT DVR_MIPSEL_SYSROOT)
  set(DVR_MIPSEL_SYSROOT ${CMAKE_BINARY_DIR}/sysroot)
endif()
set(DVR_MIPSEL_SYSROOT ${DVR_MIPSEL_SYSROOT} CACHE PATH "Unpacked mipsel packages")

set(CMAKE_FIND_ROOT_PATH ${DVR_MIPSEL_SYSROOT} /usr/mipsel-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_LIBRARY_ARCHITECTURE mipsel-linux-gnu)

# Large-file interfaces: plain readdir fails with EOVERFLOW on ext4 under
# user-mode emulation otherwise. A 64-bit time_t keeps the clock right past
# 2038; no plug-in record carries a time_t, so the ABI is the same.
add_compile_definitions(_FILE_OFFSET_BITS=64 _TIME_BITS=64)

# Multiarch headers (opensslconf.h and friends) of the unpacked packages.
set(CMAKE_C_FLAGS_INIT "-idirafter ${DVR_MIPSEL_SYSROOT}/usr/include/mipsel-linux-gnu")
set(CMAKE_CXX_FLAGS_INIT "${CMAKE_C_FLAGS_INIT}")

set(_libs ${DVR_MIPSEL_SYSROOT}/usr/lib/mipsel-linux-gnu:${DVR_MIPSEL_SYSROOT}/lib/mipsel-linux-gnu)
link_directories(${DVR_MIPSEL_SYSROOT}/usr/lib/mipsel-linux-gnu)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,-rpath-link,${DVR_MIPSEL_SYSROOT}/usr/lib/mipsel-linux-gnu -Wl,-rpath-link,${DVR_MIPSEL_SYSROOT}/lib/mipsel-linux-gnu")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${CMAKE_EXE_LINKER_FLAGS_INIT}")
# The sysroot's library folders come first, or threads may crash on a
# mismatched C library.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-mipsel -L /usr/mipsel-linux-gnu -E LD_LIBRARY_PATH=${_libs}:/usr/mipsel-linux-gnu/lib)
