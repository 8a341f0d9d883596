# Text files compiled into the agent library. Included, this file defines
#   qm_embed_texts(<output.cpp> <glob> <header> <namespace> <comment>)
# which turns every file the glob finds into a byte array of a generated .cpp
# at build time, so an edit of a file rebuilds the program; a new or removed
# file is seen at the next configure (the glob is re-checked by the build).
# Run as a script, it writes that .cpp:
# cmake "-DINPUTS=<a.liquid;b.liquid;...>" -DOUTPUT=<file.cpp> -DHEADER=<agent/x.hpp>
#       -DNAMESPACE=<quillmark::x> -DWHAT=<libs/agent/x/*.y> -P embed_texts.cmake
# It defines <NAMESPACE>::kEmbeddedSources (declared in HEADER as EmbeddedSource
# items): for each input, its file name up to the first "." and its bytes
# (NUL-terminated, the NUL not counted).
if(NOT CMAKE_SCRIPT_MODE_FILE)
  function(qm_embed_texts output glob header namespace comment)
    file(GLOB inputs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${glob})
    list(SORT inputs)
    set(out ${CMAKE_CURRENT_BINARY_DIR}/${output})
    add_custom_command(
      OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} "-DINPUTS=${inputs}" -DOUTPUT=${out} -DHEADER=${header} -DNAMESPACE=${namespace}
              -DWHAT=libs/agent/${glob} -P ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
      DEPENDS ${inputs} ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
      COMMENT "${comment}"
      VERBATIM)
    target_sources(qm_agent PRIVATE ${out})
  endfunction()
  return()
endif()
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
  # Bytes above 0x7f (UTF-8 beyond ASCII) as char constants, never narrowed.
  string(REGEX REPLACE "0x([89a-f][0-9a-f])," "char(0x\\1)," bytes "${bytes}")
  string(APPEND arrays "const char kSource${index}[] = {\n${bytes}0x00};\n")
  string(APPEND entries "    {\"${stem}\", std::string_view(kSource${index}, ${size})},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE ${OUTPUT}.tmp
"// Generated from ${WHAT} at build time; do not edit.
#include <cstddef>
#include <string_view>

#include \"${HEADER}\"

namespace ${NAMESPACE} {
namespace {
${arrays}}  // namespace

const EmbeddedSource kEmbeddedSources[] = {
${entries}};
const std::size_t kEmbeddedSourceCount = ${index};
}  // namespace ${NAMESPACE}
")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
