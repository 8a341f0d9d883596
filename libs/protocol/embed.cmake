# cmake -DINPUT=<file> -DOUTPUT=<file.cpp> -P embed.cmake
# Writes the bytes of INPUT as quillmark::catalog::kCatalogJson (NUL-terminated)
# and its length as kCatalogJsonSize.
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" hex_len)
math(EXPR size "${hex_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x[0-9a-f][0-9a-f],0x[0-9a-f][0-9a-f],0x[0-9a-f][0-9a-f],0x[0-9a-f][0-9a-f],0x[0-9a-f][0-9a-f],0x[0-9a-f][0-9a-f],0x[0-9a-f][0-9a-f],0x[0-9a-f][0-9a-f],0x[0-9a-f][0-9a-f],0x[0-9a-f][0-9a-f],0x[0-9a-f][0-9a-f],0x[0-9a-f][0-9a-f],0x[0-9a-f][0-9a-f],0x[0-9a-f][0-9a-f],0x[0-9a-f][0-9a-f],0x[0-9a-f][0-9a-f],)" "\\1\n" bytes "${bytes}")
file(WRITE ${OUTPUT}.tmp
"// Generated from catalog.json at build time; do not edit.\n#include <cstddef>\n\nnamespace quillmark::catalog {\nextern const char kCatalogJson[];\nextern const std::size_t kCatalogJsonSize;\nconst char kCatalogJson[] = {\n${bytes}0x00};\nconst std::size_t kCatalogJsonSize = ${size};\n}  // namespace quillmark::catalog\n")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
