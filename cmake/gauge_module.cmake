# qor_add_gauge_module(<module file> SOURCES <files...> [DEFINITIONS <defs...>])
#
# Builds one gauge module from its sources, the frame and its painted bitmaps:
# <module>.gau on win32, <module>.so on Linux. Both carry the same resources
# (bitmaps and version) inside the module file: the .gau as PE resources, the
# .so as a compiled resource file in the section .qor.rsrc.
#
# An optional <module>.gauge beside the folder's CMakeLists.txt says how the
# module is shown and tested, one `key = value` a line (# starts a comment):
#   picture = --set airspeed=100   qorpanel settings of its picture in out/pictures
#   unbound = 1 2                  elements bound to no variable, which stand still
# The build lists every module it makes with these in <build>/modules.txt and
# <build>/built_modules.inc, which scripts/build.sh and the tests read.

set(QOR_GAUGE_OUTPUT_DIR ${PROJECT_BINARY_DIR}/gauges)
set(QOR_ART_OUTPUT_DIR ${PROJECT_BINARY_DIR}/art)
set(QOR_ALL_MODULES "" CACHE INTERNAL "")
find_program(QOR_WINDRES NAMES i686-w64-mingw32-windres REQUIRED)

function(qor_add_gauge_module module)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;DEFINITIONS")
  set(art ${QOR_ART_OUTPUT_DIR}/${module})
  set(rc ${art}/bitmaps.rc)

  add_custom_command(
    OUTPUT ${rc} ${art}/${module}_contact.png
    COMMAND ${QOR_PAINTER} ${module} ${art}
    DEPENDS ${QOR_PAINTER_DEPENDS}
    COMMENT "Painting ${module} bitmaps"
    VERBATIM)

  set(windres_flags --codepage=65001 -I ${PROJECT_SOURCE_DIR}/frame -I ${QOR_GENERATED_DIR} -I ${art})
  add_library(${module} SHARED ${arg_SOURCES} ${PROJECT_SOURCE_DIR}/frame/module_entry.cpp)
  set_property(GLOBAL APPEND PROPERTY QOR_GAUGE_MODULES ${module})
  target_include_directories(${module} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(${module} PRIVATE ${arg_DEFINITIONS})
  target_compile_options(${module} PRIVATE
    -O2 -fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables -fno-stack-protector
    -ffreestanding -fvisibility=hidden -Wall -Wextra -Werror
    -Wno-missing-field-initializers)
  set_target_properties(${module} PROPERTIES
    PREFIX "" OUTPUT_NAME ${module}
    LIBRARY_OUTPUT_DIRECTORY ${QOR_GAUGE_OUTPUT_DIR}
    RUNTIME_OUTPUT_DIRECTORY ${QOR_GAUGE_OUTPUT_DIR})

  if(QOR_TARGET STREQUAL "win32")
    set(resources ${CMAKE_CURRENT_BINARY_DIR}/${module}_resources.o)
    add_custom_command(
      OUTPUT ${resources}
      COMMAND ${QOR_WINDRES} ${windres_flags} -O coff -i ${rc} -o ${resources}
      DEPENDS ${rc} ${PROJECT_SOURCE_DIR}/frame/version.rc ${QOR_GENERATED_DIR}/qor_version.h
      VERBATIM)
    set(QOR_MODULE_FILE ${module}.gau)
    configure_file(${PROJECT_SOURCE_DIR}/frame/exports.def.in ${CMAKE_CURRENT_BINARY_DIR}/${module}.def @ONLY)
    target_sources(${module} PRIVATE ${resources} ${CMAKE_CURRENT_BINARY_DIR}/${module}.def)
    set_target_properties(${module} PROPERTIES SUFFIX ".gau" LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/gauge.ld)
    target_link_options(${module} PRIVATE
      -nostdlib -Wl,-e,_DllMain@12 -Wl,--fatal-warnings
      -Wl,--subsystem,windows -Wl,--image-base,0x10000000 -Wl,--no-insert-timestamp -Wl,--dynamicbase -Wl,--strip-all
      -Wl,-T,${PROJECT_SOURCE_DIR}/cmake/gauge.ld)
    target_link_libraries(${module} PRIVATE gcc)
  else()
    set(res ${CMAKE_CURRENT_BINARY_DIR}/${module}.res)
    add_custom_command(
      OUTPUT ${res}
      COMMAND ${QOR_WINDRES} ${windres_flags} -O res -i ${rc} -o ${res}
      DEPENDS ${rc} ${PROJECT_SOURCE_DIR}/frame/version.rc ${QOR_GENERATED_DIR}/qor_version.h
      VERBATIM)
    set(embed ${CMAKE_CURRENT_BINARY_DIR}/${module}_resources.cpp)
    file(CONFIGURE OUTPUT ${embed} CONTENT
      "// Generated: the module's compiled resources, read by the host from the file.\n__asm__(\".pushsection .qor.rsrc,\\\"\\\",@progbits\\n.incbin \\\"${res}\\\"\\n.popsection\");\n")
    set_source_files_properties(${embed} PROPERTIES OBJECT_DEPENDS ${res})
    target_sources(${module} PRIVATE ${embed})
    set_target_properties(${module} PROPERTIES SUFFIX ".so" LINK_DEPENDS ${PROJECT_SOURCE_DIR}/frame/exports.map)
    target_link_options(${module} PRIVATE
      -nostdlib -Wl,--version-script=${PROJECT_SOURCE_DIR}/frame/exports.map -Wl,-z,defs -Wl,--build-id=none)
    target_link_libraries(${module} PRIVATE gcc)
  endif()

  set(QOR_ALL_MODULES ${QOR_ALL_MODULES} ${module} CACHE INTERNAL "")

  set(picture "")
  set(unbound "")
  set(about ${CMAKE_CURRENT_SOURCE_DIR}/${module}.gauge)
  if(EXISTS ${about})
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${about})
    file(STRINGS ${about} lines)
    set(line_number 0)
    foreach(line IN LISTS lines)
      math(EXPR line_number "${line_number} + 1")
      if(line MATCHES "^[ \t]*(#|$)")
        continue()
      elseif(line MATCHES "^[ \t]*picture[ \t]*=[ \t]*(.*[^ \t])?[ \t]*$")
        set(picture "${CMAKE_MATCH_1}")
      elseif(line MATCHES "^[ \t]*unbound[ \t]*=[ \t]*([0-9 \t]*)$")
        string(REGEX MATCHALL "[0-9]+" unbound "${CMAKE_MATCH_1}")
      else()
        message(FATAL_ERROR "${about}:${line_number}: expected `picture = <qorpanel settings>` or "
                            "`unbound = <element numbers>`, found: ${line}")
      endif()
    endforeach()
  endif()
  if(picture MATCHES "\"")
    message(FATAL_ERROR "${about}: the picture settings may hold no quote")
  endif()
  file(RELATIVE_PATH folder ${PROJECT_BINARY_DIR} ${QOR_GAUGE_OUTPUT_DIR})
  set_property(GLOBAL PROPERTY QOR_MODULE_FOLDER_${module} ${folder})
  set_property(GLOBAL PROPERTY QOR_MODULE_PICTURE_${module} "${picture}")
  set_property(GLOBAL PROPERTY QOR_MODULE_UNBOUND_${module} "${unbound}")
endfunction()

# qor_add_gauge_folders(<directory>)
#
# Adds every folder of <directory> whose CMakeLists.txt calls
# qor_add_gauge_module: a new gauge needs no list kept by hand.
function(qor_add_gauge_folders directory)
  file(GLOB lists CONFIGURE_DEPENDS ${directory}/*/CMakeLists.txt)
  foreach(list IN LISTS lists)
    # A folder that starts calling it later is found at the next build too.
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${list})
    file(READ ${list} text)
    if(text MATCHES "(^|\n)[ \t]*qor_add_gauge_module[ \t]*\\(")
      get_filename_component(folder ${list} DIRECTORY)
      add_subdirectory(${folder})
    endif()
  endforeach()
endfunction()

# qor_write_module_list()
#
# After every gauge folder: <build>/modules.txt (a line per module: its
# folder under the build, its file name, its picture settings, tab-separated)
# and <build>/built_modules.inc (the same as C++ initialisers for the tests).
function(qor_write_module_list)
  get_property(modules GLOBAL PROPERTY QOR_GAUGE_MODULES)
  set(text "")
  set(rows "")
  foreach(module IN LISTS modules)
    get_property(folder GLOBAL PROPERTY QOR_MODULE_FOLDER_${module})
    get_property(picture GLOBAL PROPERTY QOR_MODULE_PICTURE_${module})
    get_property(unbound GLOBAL PROPERTY QOR_MODULE_UNBOUND_${module})
    list(JOIN unbound ", " unbound)
    string(APPEND text "${folder}\t${module}\t${picture}\n")
    string(APPEND rows "{\"${module}\", \"${folder}\", \"${picture}\", {${unbound}}},\n")
  endforeach()
  file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/modules.txt CONTENT "${text}" @ONLY)
  file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/built_modules.inc
       CONTENT "// Generated by the build (qor_write_module_list): every gauge module it makes.\n${rows}" @ONLY)
endfunction()
