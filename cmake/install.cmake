# The installed product: the core with its plug-in folders, the inspector,
# the SDK as a CMake package and a pkg-config file, and the documents.
# Components: runtime, samples, sdk, devtools.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# A core that runs as root or with capabilities loads only plug-ins that
# nobody but root or its own user could have replaced: folders 0755,
# whatever the umask of the install (files of targets are 0755 already).
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

install(TARGETS core plugin-inspect RUNTIME DESTINATION bin COMPONENT runtime)
install(TARGETS LogPI LIBRARY DESTINATION bin/plugins COMPONENT runtime)
install(TARGETS CameraPI RecorderPI LIBRARY DESTINATION bin/plugins COMPONENT samples)
# The core looks for this folder beside itself; it starts empty.
install(DIRECTORY DESTINATION bin/protected-plugins COMPONENT runtime)

install(DIRECTORY sdk/dvr DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT sdk
        FILES_MATCHING PATTERN "*.h")
install(TARGETS dvr_sdk EXPORT DvrPluginSdkTargets COMPONENT sdk)
# The headers only: one package serves every architecture.
set(_sdk_cmake_dir ${CMAKE_INSTALL_DATADIR}/cmake/DvrPluginSdk)
install(EXPORT DvrPluginSdkTargets NAMESPACE Dvr:: DESTINATION ${_sdk_cmake_dir}
        COMPONENT sdk)
configure_file(cmake/DvrPluginSdkConfig.cmake.in DvrPluginSdkConfig.cmake COPYONLY)
write_basic_package_version_file(DvrPluginSdkConfigVersion.cmake
  COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
install(FILES ${CMAKE_BINARY_DIR}/DvrPluginSdkConfig.cmake
              ${CMAKE_BINARY_DIR}/DvrPluginSdkConfigVersion.cmake
        DESTINATION ${_sdk_cmake_dir} COMPONENT sdk)
configure_file(cmake/dvr-plugin-sdk.pc.in dvr-plugin-sdk.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/dvr-plugin-sdk.pc
        DESTINATION ${CMAKE_INSTALL_DATADIR}/pkgconfig COMPONENT sdk)

install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT sdk)
# What an author starts from: the template to copy, and the toolchain file
# that cross-builds it for the 32-bit MIPS box.
install(DIRECTORY examples/plugin-template DESTINATION ${CMAKE_INSTALL_DATADIR}/dvrcore
        COMPONENT sdk)
install(FILES cmake/mipsel-toolchain.cmake DESTINATION ${CMAKE_INSTALL_DATADIR}/dvrcore
        COMPONENT sdk)

# Running plug-ins in the installed core on the author's machine: dvr-run
# and the stand-in parent it finds beside itself. The host's own tools, so
# a cross build does not package them.
if(NOT CMAKE_CROSSCOMPILING)
  install(TARGETS standin_parent RUNTIME DESTINATION bin COMPONENT devtools)
  install(PROGRAMS tools/dvr-run DESTINATION bin COMPONENT devtools)
endif()
