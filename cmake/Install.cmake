# What `cmake --install` puts in place for a host project, and the Debian
# package made of it (`cpack -G DEB`):
#   <libdir>/lib<Deliverable>.a              the six deliverables (static, PIC)
#   include/player-modules/                  their headers, src/ layout kept
#   <libdir>/cmake/PlayerModules/            find_package(PlayerModules),
#                                            targets PlayerModules::<Deliverable>
#   <libdir>/pkgconfig/player-modules*.pc    one per deliverable, and one for all
# With the prefix /usr (what the Debian package is made with), <libdir> is
# lib/<multiarch triplet>, as Debian lays libraries out; under /usr/local, lib.
# The host's own pieces (CLog, the tag converter, g_Hostboard, a clock, tunnel
# setup) are not installed: a host links its own.

set(PM_DELIVERABLES Pcmout Subdecoder Strand Hostboard Trackspec Alignheap)
set(PM_PACKAGE PlayerModules)

# GNUInstallDirs picks the multiarch directory only for native builds; a cross
# build for /usr gets it here (its plain default "lib" is replaced).
if(CMAKE_CROSSCOMPILING AND CMAKE_LIBRARY_ARCHITECTURE AND CMAKE_INSTALL_PREFIX MATCHES "^/usr/?$"
   AND (NOT CMAKE_INSTALL_LIBDIR OR CMAKE_INSTALL_LIBDIR STREQUAL "lib"))
  set(CMAKE_INSTALL_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE} CACHE PATH
    "Object code libraries (lib/<multiarch triplet>)" FORCE)
endif()
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)
set(_pm_includedir ${CMAKE_INSTALL_INCLUDEDIR}/player-modules)
set(_pm_cmakedir ${CMAKE_INSTALL_LIBDIR}/cmake/${PM_PACKAGE})

# The two interface targets every deliverable carries: the include root with
# the logger's declaration, and the IL headers with OMX_SKIP64BIT, which is part
# of the interface (it makes OMX_TICKS the two-word structure the component's
# records are laid out with).
set_target_properties(pm_log PROPERTIES EXPORT_NAME Log)
set_target_properties(pm_omx PROPERTIES EXPORT_NAME OMX)

install(TARGETS ${PM_DELIVERABLES} pm_log pm_omx bcm_host
  EXPORT ${PM_PACKAGE}Targets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development)

# The IL core: the shared library (its own runtime package; the link name in
# the -dev package) and GStreamer's configuration naming it by its installed
# path, written at install time so that a tree installed with --prefix names
# its own copy.
install(TARGETS pmomxil
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime NAMELINK_COMPONENT Development)
set(_pm_gstdir ${CMAKE_INSTALL_DATADIR}/player-modules)
configure_file(${PROJECT_SOURCE_DIR}/cmake/InstallGstConf.cmake.in
  ${PROJECT_BINARY_DIR}/InstallGstConf.cmake @ONLY)
install(SCRIPT ${PROJECT_BINARY_DIR}/InstallGstConf.cmake COMPONENT GstConfig)

# Public headers only: the render component's own headers (linux/pcmout/) stay
# inside; gomx.h is public because Pcmout.h exposes the framework.
set(_pm_headers
  DllBCM.h DynamicDll.h Log.h OMXOverlay.h OMXOverlayCodec.h OMXOverlayText.h
  OMXSubtitleTagSami.h Strand.h Subdecoder.h Trackspec.h)
set(_pm_linux_headers
  Alignheap.h Hostboard.h OMXBrcmExt.h OMXHeaders.h OMXSizes.h Pcmout.h)
list(TRANSFORM _pm_headers PREPEND ${PROJECT_SOURCE_DIR}/src/)
list(TRANSFORM _pm_linux_headers PREPEND ${PROJECT_SOURCE_DIR}/src/linux/)
install(FILES ${_pm_headers} DESTINATION ${_pm_includedir} COMPONENT Development)
install(FILES ${_pm_linux_headers} DESTINATION ${_pm_includedir}/linux COMPONENT Development)
install(FILES ${PROJECT_SOURCE_DIR}/src/linux/gomx/gomx.h
  DESTINATION ${_pm_includedir}/linux/gomx COMPONENT Development)
if(NOT PM_USE_SYSTEM_BCM_HOST)
  install(FILES ${PROJECT_SOURCE_DIR}/platform/include/bcm_host.h
    ${PROJECT_SOURCE_DIR}/platform/include/bcm_host_standin.h
    DESTINATION ${_pm_includedir}/bcm_host_standin COMPONENT Development)
endif()

# CMake package.
install(EXPORT ${PM_PACKAGE}Targets NAMESPACE ${PM_PACKAGE}::
  DESTINATION ${_pm_cmakedir} COMPONENT Development)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/PlayerModulesConfig.cmake.in
  ${PROJECT_BINARY_DIR}/${PM_PACKAGE}Config.cmake INSTALL_DESTINATION ${_pm_cmakedir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/${PM_PACKAGE}ConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/${PM_PACKAGE}Config.cmake
  ${PROJECT_BINARY_DIR}/${PM_PACKAGE}ConfigVersion.cmake
  DESTINATION ${_pm_cmakedir} COMPONENT Development)

# pkg-config. The files find the prefix from where they lie (${pcfiledir}), so
# a tree installed with --prefix or unpacked elsewhere still works. Only static
# libraries are shipped, so what they link against is in Requires and Libs,
# not in the private fields.
file(RELATIVE_PATH _pm_pc_up /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" _pm_pc_up "${_pm_pc_up}")
if(PM_USE_SYSTEM_BCM_HOST)
  set(_pm_bcm_cflags "-I${BCM_HOST_INCLUDE_DIR} -I${BCM_HOST_INCLUDE_DIR}/interface/vcos/pthreads -I${BCM_HOST_INCLUDE_DIR}/interface/vmcs_host/linux")
  set(_pm_bcm_libs "${BCM_HOST_LIBRARY}")
  foreach(lib BCM_VCOS_LIBRARY BCM_VCHIQ_LIBRARY)
    if(${lib})
      string(APPEND _pm_bcm_libs " ${${lib}}")
    endif()
  endforeach()
else()
  set(_pm_bcm_cflags "-I\${includedir}/player-modules/bcm_host_standin")
  set(_pm_bcm_libs "-lpm_bcm_host_standin -pthread")
endif()

# pm_pkgconfig(name description requires requires_private cflags libs)
function(pm_pkgconfig name description requires requires_private cflags libs)
  set(file ${ARGN}) # the .pc file's name, when not player-modules-<name>
  set(PC_NAME ${name})
  set(PC_DESCRIPTION ${description})
  set(PC_REQUIRES ${requires})
  set(PC_REQUIRES_PRIVATE ${requires_private})
  set(PC_CFLAGS ${cflags})
  set(PC_LIBS ${libs})
  set(PC_PREFIX "\${pcfiledir}/${_pm_pc_up}")
  if(NOT file)
    string(TOLOWER "player-modules-${name}" file)
  endif()
  if(name STREQUAL "all")
    set(file player-modules)
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/cmake/player-modules.pc.in
    ${PROJECT_BINARY_DIR}/pkgconfig/${file}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/${file}.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT Development)
endfunction()

set(_pm_root "-I\${includedir}/player-modules")
pm_pkgconfig(Pcmout "OpenMAX IL ALSA render component and its IL framework"
  "alsa libswresample libavutil" "" "${_pm_root} -DOMX_SKIP64BIT" "-lPcmout -pthread")
# Trackspec needs libavcodec's headers (codec identifiers), not its library.
pm_pkgconfig(Trackspec "Stream description record" "" "libavcodec" "${_pm_root}" "-lTrackspec")
pm_pkgconfig(Subdecoder "Text subtitle decoder and overlay records"
  "player-modules-trackspec" "" "${_pm_root}" "-lSubdecoder")
pm_pkgconfig(Strand "Thread wrapper" "" "" "${_pm_root}" "-lStrand -pthread")
pm_pkgconfig(Hostboard "GPU host library binding and board platform object" "" ""
  "${_pm_root} ${_pm_bcm_cflags}" "-lHostboard ${_pm_bcm_libs}")
pm_pkgconfig(Alignheap "Aligned allocation" "" "" "${_pm_root}" "-lAlignheap")
# The IL core: a client links it (or loads it) and uses OMX_Init, OMX_GetHandle...
pm_pkgconfig(pmomxil "OpenMAX IL 1.1.2 core with the ALSA render component and a clock" "" ""
  "-DOMX_SKIP64BIT" "-lpmomxil" pmomxil)
pm_pkgconfig(all "Player modules for the ARMv6 board (every deliverable)"
  "player-modules-pcmout player-modules-subdecoder player-modules-strand player-modules-hostboard player-modules-alignheap"
  "" "" "")

# Debian package: one -dev package with everything above; configure with
# -DCMAKE_INSTALL_PREFIX=/usr before cpack. Its architecture is the target's
# (armhf for the cross build), not the build machine's.
set(CPACK_PACKAGE_NAME player-modules)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Player modules team")
set(CPACK_PACKAGE_CONTACT "Player modules team <player-modules@localhost>"
  CACHE STRING "Maintainer field of the Debian package")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "player modules for the ARMv6 board - development files")
set(CPACK_PACKAGE_DESCRIPTION
  "Static libraries, headers, CMake package and pkg-config files of the modules a media player links: the OpenMAX IL ALSA render component (Pcmout), the text subtitle decoder (Subdecoder), the thread wrapper (Strand), the GPU host library binding and board object (Hostboard), the stream description record (Trackspec) and aligned allocation (Alignheap). The host program provides the logger CLog, the subtitle tag converter and g_Hostboard.")
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL Development)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libplayer-modules-dev)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS
  "libasound2-dev, libswresample-dev, libavutil-dev, libavcodec-dev, libomxil-bellagio-dev")
# The player, a package of its own beside the libraries (Debian 12's FFmpeg).
if(PM_BUILD_PLAYER)
  list(APPEND CPACK_COMPONENTS_ALL Player)
  set(CPACK_DEBIAN_PLAYER_PACKAGE_NAME pmplay)
  set(CPACK_DEBIAN_PLAYER_PACKAGE_SECTION sound)
  set(CPACK_COMPONENT_PLAYER_DESCRIPTION
    "pmplay - plays a media file's audio through the OpenMAX IL ALSA render component\n The host player of the player modules: audio through the render component with the host's clock tunnelled, subtitles (SubRip, SSA, ASS) through the subtitle decoder, on a terminal.")
  set(CPACK_DEBIAN_PLAYER_PACKAGE_DEPENDS
    "libasound2, libavformat59, libavcodec59, libswresample4, libavutil57, libuchardet0")
endif()
# The IL core, and its configuration for GStreamer's OpenMAX elements, which
# registers it as the alternative for /etc/xdg/gstomx.conf.
list(APPEND CPACK_COMPONENTS_ALL Runtime GstConfig)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libpmomxil0)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
  "libpmomxil0 - OpenMAX IL 1.1.2 core with an ALSA audio render component\n The IL core of the player modules: OMX.alsa.audio_render (role audio_renderer.pcm), playing PCM on an ALSA device, and OMX.host.clock (role clock.binary), for any OpenMAX IL client.")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "libasound2, libswresample4, libavutil57")
set(CPACK_DEBIAN_GSTCONFIG_PACKAGE_NAME gstreamer1.0-omx-pmomxil-config)
set(CPACK_DEBIAN_GSTCONFIG_PACKAGE_SECTION sound)
set(CPACK_COMPONENT_GSTCONFIG_DESCRIPTION
  "GStreamer OpenMAX configuration for the player modules' IL core\n Makes omxanalogaudiosink and omxhdmiaudiosink of gstreamer1.0-omx-generic play through libpmomxil0's ALSA render component (/etc/xdg/gstomx.conf, an alternative of priority 60).")
set(CPACK_DEBIAN_GSTCONFIG_PACKAGE_DEPENDS
  "libpmomxil0 (= ${PROJECT_VERSION}), gstreamer1.0-omx-generic")
set(CPACK_DEBIAN_GSTCONFIG_PACKAGE_CONTROL_EXTRA
  "${PROJECT_SOURCE_DIR}/cmake/debian/postinst;${PROJECT_SOURCE_DIR}/cmake/debian/prerm")
set(CPACK_DEBIAN_GSTCONFIG_PACKAGE_CONTROL_STRICT_PERMISSION ON)
if(CMAKE_CROSSCOMPILING AND CMAKE_LIBRARY_ARCHITECTURE STREQUAL "arm-linux-gnueabihf")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE armhf)
endif()
# Programs go in stripped, as Debian packages hold them.
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
include(CPack)
