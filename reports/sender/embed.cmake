# Turns the sender executable INPUT into a C++ source OUTPUT holding its bytes.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){32})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
"// Generated from the sender program at build time.\n"
"#include \"reports/ReportError.h\"\n"
"const unsigned char errorReportSenderImage[] = {\n${bytes}\n};\n"
"const unsigned long errorReportSenderImageSize = ${size}UL;\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
