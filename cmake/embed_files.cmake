# Turns files into a C++ source of byte arrays, run at build time:
#   cmake -DOUTPUT=<file.cpp> -DNAMESPACE=<ns> -DFILES=<a;b;...> -P embed_files.cmake
# Each file <dir>/<name>.<ext> becomes
#   extern const std::string_view <name>_<ext>;
# in the namespace: its bytes, unchanged, with a terminating zero after them.
cmake_minimum_required(VERSION 3.20)

set(text "// Generated from the files named below by cmake/embed_files.cmake; do not edit.\n")
string(APPEND text "#include <string_view>\n\nnamespace ${NAMESPACE} {\n")
foreach(file IN LISTS FILES)
  get_filename_component(name "${file}" NAME)
  string(MAKE_C_IDENTIFIER "${name}" identifier)
  file(READ "${file}" bytes HEX)
  string(LENGTH "${bytes}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${bytes}")
  string(APPEND text "\n// ${name}\nstatic constexpr char ${identifier}_bytes[] = {${bytes} 0};\n")
  string(APPEND text "extern const std::string_view ${identifier}{${identifier}_bytes, ${size}};\n")
endforeach()
string(APPEND text "\n}  // namespace ${NAMESPACE}\n")
file(WRITE "${OUTPUT}.new" "${text}")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
