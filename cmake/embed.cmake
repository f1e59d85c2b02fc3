# Turns INPUT into a C++ source defining the embedded page bytes (no file is read at run time).
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" hexlen)
math(EXPR len "${hexlen} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE ${OUTPUT} "// Generated from web/index.html at build time. Do not edit.\n#include <cstddef>\n#include <string_view>\nnamespace norvu {\nstatic const unsigned char kIndexHtml[] = {${bytes} 0};\nstd::string_view embeddedIndexHtml() { return {reinterpret_cast<const char*>(kIndexHtml), ${len}}; }\n}  // namespace norvu\n")
