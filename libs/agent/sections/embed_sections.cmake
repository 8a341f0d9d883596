# cmake "-DINPUTS=<a.liquid;b.liquid;...>" -DOUTPUT=<file.cpp> -P embed_sections.cmake
# Writes quillmark::section_library::kEmbeddedSources: for each input, its file
# name without ".liquid" and its bytes (NUL-terminated, the NUL not counted).
set(arrays "")
set(entries "")
set(index 0)
foreach(input IN LISTS INPUTS)
  get_filename_component(stem ${input} NAME_WE)
  file(READ ${input} hex HEX)
  string(LENGTH "${hex}" hex_len)
  math(EXPR size "${hex_len} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "(0x[0-9a-f][0-9a-f],0x[0-9a-f][0-9a-f],0x[0-9a-f][0-9a-f],0x[0-9a-f][0-9a-f],0x[0-9a-f][0-9a-f],0x[0-9a-f][0-9a-f],0x[0-9a-f][0-9a-f],0x[0-9a-f][0-9a-f],0x[0-9a-f][0-9a-f],0x[0-9a-f][0-9a-f],0x[0-9a-f][0-9a-f],0x[0-9a-f][0-9a-f],0x[0-9a-f][0-9a-f],0x[0-9a-f][0-9a-f],0x[0-9a-f][0-9a-f],0x[0-9a-f][0-9a-f],)" "\\1\n" bytes "${bytes}")
  string(APPEND arrays "const char kSource${index}[] = {\n${bytes}0x00};\n")
  string(APPEND entries "    {\"${stem}\", std::string_view(kSource${index}, ${size})},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE ${OUTPUT}.tmp
"// Generated from libs/agent/sections/*.liquid at build time; do not edit.
#include <cstddef>
#include <string_view>

#include \"agent/section_sources.hpp\"

namespace quillmark::section_library {
namespace {
${arrays}}  // namespace

const EmbeddedSource kEmbeddedSources[] = {
${entries}};
const std::size_t kEmbeddedSourceCount = ${index};
}  // namespace quillmark::section_library
")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
