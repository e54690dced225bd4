# qor_add_gauge_module(<module file> SOURCES <files...> [DEFINITIONS <defs...>])
#
# Builds one gauge module from its sources, the frame and its painted bitmaps:
# <module>.gau on win32, <module>.so on Linux. Both carry the same resources
# (bitmaps and version) inside the module file: the .gau as PE resources, the
# .so as a compiled resource file in the section .qor.rsrc.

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
endfunction()
