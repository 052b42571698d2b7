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

// How the parser takes the text's characters: as the text declares or as
// UTF-8 (the scan measures both), or a byte each, as it reads a text that
// declares another encoding.
enum class XmlCharacters { DECLARED_OR_UTF8, BYTES };

// Whether the elements TinyXML builds from the text, its characters taken
// as given, nest deeper than limit. What the parser takes for a comment,
// CDATA section, declaration, unknown node, value or character reference
// does not count, wherever the parser ends it. The text measured must be
// the very text parsed (tinybind makes both from outside text).
bool xmlNestsDeeperThan(std::string_view text, size_t limit = MAX_NESTING_DEPTH,
                        XmlCharacters characters = XmlCharacters::DECLARED_OR_UTF8);

// Whether the arrays and objects of the JSON text nest deeper than limit;
// brackets inside strings do not count.
bool jsonNestsDeeperThan(std::string_view text, size_t limit = MAX_NESTING_DEPTH);

#endif
