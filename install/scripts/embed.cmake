# Turns the script INPUT into a C++ source OUTPUT that defines the
# NUL-terminated character array NAME with its text.
file(READ "${INPUT}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){32})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
"// Generated from ${INPUT} at build time.\n"
"extern const char ${NAME}[];\n"
"const char ${NAME}[] = {\n${bytes}\n0};\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
