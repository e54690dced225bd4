# What the native build adds for a release: the main panel window's painted
# background, the release folder and zip (target `release`, written by
# scripts/release.py from the win32 build's .gau files), and the preview
# tool's install rules and Debian package (cpack -G DEB).

set(QOR_PANEL_BITMAP ${PROJECT_BINARY_DIR}/panel/qor_panel.bmp)
add_custom_command(
  OUTPUT ${QOR_PANEL_BITMAP}
  COMMAND ${QOR_PAINTER} --panel-background ${QOR_PANEL_BITMAP}
  DEPENDS ${QOR_PAINTER_DEPENDS}
  COMMENT "Painting the panel background"
  VERBATIM)
add_custom_target(qor_panel_background ALL DEPENDS ${QOR_PANEL_BITMAP})

find_program(QOR_SYSTEM_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
# Only the shipped gauges: the tutorial's examples are built, never released.
set(release_modules "")
foreach(module IN LISTS QOR_ALL_MODULES)
  get_property(folder GLOBAL PROPERTY QOR_MODULE_FOLDER_${module})
  if(folder STREQUAL "gauges")
    list(APPEND release_modules ${module})
  endif()
endforeach()
string(REPLACE ";" "," release_modules "${release_modules}")
set(QOR_RELEASE_COMMAND ${QOR_SYSTEM_PYTHON} ${PROJECT_SOURCE_DIR}/scripts/release.py
  --version ${PROJECT_VERSION} --gauge-dir ${QOR_GAU_DIR} --modules ${release_modules}
  --panel-cfg ${PROJECT_SOURCE_DIR}/panels/panel.cfg --panel-bitmap ${QOR_PANEL_BITMAP}
  --source ${PROJECT_SOURCE_DIR})
add_custom_target(release
  COMMAND ${QOR_RELEASE_COMMAND} --out ${PROJECT_BINARY_DIR}/release
  DEPENDS qor_panel_background
  COMMENT "Writing release/qor-panel-${PROJECT_VERSION}"
  VERBATIM)

# The preview tool: its program and its manual page (gzipped the way Debian
# ships them, with no name or time inside).
set(man_page ${PROJECT_BINARY_DIR}/man/qorpanel.1)
configure_file(${PROJECT_SOURCE_DIR}/host/cli/qorpanel.1.in ${man_page} @ONLY)
add_custom_command(
  OUTPUT ${man_page}.gz
  COMMAND gzip -9nkf ${man_page}
  DEPENDS ${man_page}
  VERBATIM)
add_custom_target(qor_man_page ALL DEPENDS ${man_page}.gz)
include(GNUInstallDirs)
install(TARGETS qorpanel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT preview)
# The serve command's part, where qorpanel looks for it from its bin/ folder.
install(TARGETS qorpanel_web LIBRARY DESTINATION ${QOR_PART_INSTALL_DIR} COMPONENT preview)
# The worker process that runs each .gau gauge, found the same way.
install(TARGETS qorpanel-worker RUNTIME DESTINATION ${QOR_PART_INSTALL_DIR} COMPONENT preview)
install(FILES ${man_page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT preview)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/qorpanel RENAME copyright
  COMPONENT preview)

set(CPACK_PACKAGE_NAME qorpanel)
set(CPACK_PACKAGE_VENDOR "Qor Panel Works")
set(CPACK_PACKAGE_CONTACT "Qor Panel Works <qorpanel@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Preview tool for the Qor panel's Flight Simulator 98 gauges")
set(CPACK_PACKAGE_DESCRIPTION
  "qorpanel loads the Qor panel's gauge modules as the simulator's panel system does, runs the shipped
32-bit .gau files in a sandboxed CPU emulator, and draws a panel.cfg window or a single gauge as a
picture, an animation or a live view in the browser.")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# dpkg-shlibdeps sees only the libraries the program links; FFmpeg's are
# opened when a video is written, so their packages are named here: the
# package that owns each library the headers were found with.
find_package(PkgConfig REQUIRED)
pkg_check_modules(QOR_VIDEO_LIBRARIES REQUIRED libavformat libavcodec libswscale libavutil)
set(video_packages "")
foreach(library IN LISTS QOR_VIDEO_LIBRARIES_LINK_LIBRARIES)
  file(REAL_PATH ${library} runtime_library)
  execute_process(COMMAND dpkg-query -S ${runtime_library} OUTPUT_VARIABLE owner RESULT_VARIABLE not_found
    ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(not_found)
    message(FATAL_ERROR "No Debian package owns ${runtime_library} (FFmpeg's library for video): the preview "
      "tool's package could not name it in Depends")
  endif()
  string(REGEX REPLACE ":.*" "" owner "${owner}")
  list(APPEND video_packages ${owner})
endforeach()
list(JOIN video_packages ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};preview;/")
include(CPack)
