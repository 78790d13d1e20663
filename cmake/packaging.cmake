# Debian packages of the install components, built with `cpack -G DEB` in a
# build folder: the core with its log plug-in and the inspector (dvrcore),
# the sample plug-ins (dvrcore-samples) and the plug-in SDK (dvrcore-dev).
# A cross build packages for its own target.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME dvrcore)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "DVR core developers")
set(CPACK_PACKAGE_CONTACT "DVR core developers <dvrcore@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "DVR server core: the hub between recorder plug-ins")
# The core finds its plug-in folders beside its executable, so the whole
# product stays under one prefix.
set(CPACK_PACKAGING_INSTALL_PREFIX /opt/dvr)
set(CPACK_COMPONENTS_ALL runtime samples sdk)
if(NOT CMAKE_CROSSCOMPILING)
  list(APPEND CPACK_COMPONENTS_ALL devtools)
endif()
# The build keeps its debugging symbols; the boxes get none.
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME dvrcore)
set(CPACK_DEBIAN_SAMPLES_PACKAGE_NAME dvrcore-samples)
set(CPACK_DEBIAN_SDK_PACKAGE_NAME dvrcore-dev)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION
    "The core process with its log plug-in LogPI, and plugin-inspect.")
set(CPACK_DEBIAN_SAMPLES_DESCRIPTION
    "Sample plug-ins: CameraPI streams synthetic video and audio, RecorderPI consumes it.")
set(CPACK_DEBIAN_SDK_DESCRIPTION
    "Plug-in SDK: C and C++ headers, a CMake package and a pkg-config file.")
set(CPACK_COMPONENT_SAMPLES_DEPENDS runtime)
set(CPACK_DEBIAN_DEVTOOLS_PACKAGE_NAME dvrcore-devtools)
set(CPACK_DEBIAN_DEVTOOLS_DESCRIPTION
    "dvr-run, which runs plug-ins in the installed core and reports leaks, warnings and errors, and the stand-in parent it uses.")
set(CPACK_COMPONENT_DEVTOOLS_DEPENDS runtime)
set(CPACK_DEBIAN_DEVTOOLS_PACKAGE_DEPENDS "bash, libc6, libstdc++6, libgcc-s1")
# For --target mipsel.
set(CPACK_DEBIAN_DEVTOOLS_PACKAGE_RECOMMENDS "qemu-user")

# dpkg-shlibdeps cannot read a cross build's binaries, so the libraries
# the core and the plug-ins link against are named here, for every target.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1, libfmt9, zlib1g")
set(CPACK_DEBIAN_SAMPLES_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
# Headers and CMake files only: one package serves every architecture.
set(CPACK_DEBIAN_SDK_PACKAGE_ARCHITECTURE all)
if(CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_PROCESSOR MATCHES "^mips" AND
   CMAKE_C_BYTE_ORDER STREQUAL "LITTLE_ENDIAN")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE mipsel)
endif()

include(CPack)
