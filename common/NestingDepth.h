#ifndef COMMON_NESTINGDEPTH_H
#define COMMON_NESTINGDEPTH_H

#include <cstddef>
#include <string_view>

// The parsers of XML and JSON recurse once per level of nesting: text from
// outside is measured first, so a deep file is refused rather than running
// the stack out. The counts follow what the parsers would open, so a text
// within the bound never nests deeper inside them.

// Deepest nesting the program's readers accept; real files stay below ten.
constexpr size_t MAX_NESTING_DEPTH = 256;

// Whether the elements TinyXML builds from the text, read in the encoding
// the text declares or as UTF-8, nest deeper than limit. What the parser
// takes for a comment, CDATA section, declaration, unknown node, value or
// character reference does not count, wherever the parser ends it.
bool xmlNestsDeeperThan(std::string_view text, size_t limit = MAX_NESTING_DEPTH);

// Whether the arrays and objects of the JSON text nest deeper than limit;
// brackets inside strings do not count.
bool jsonNestsDeeperThan(std::string_view text, size_t limit = MAX_NESTING_DEPTH);

#endif
