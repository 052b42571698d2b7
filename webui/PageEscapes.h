#ifndef WEBUI_PAGEESCAPES_H
#define WEBUI_PAGEESCAPES_H

// Escapes for the places a catalog or operator text goes in a page, and
// the check an id passes before it becomes an element id, a field name or
// a URL part.

#include <string>

// HTML text or a double- or single-quoted attribute value.
std::string htmlEscape(const std::string& text);
// The inside of a JavaScript string literal in single or double quotes,
// also safe inside a <script> block or an HTML attribute.
std::string jsEscape(const std::string& text);
// The plain text of a catalog text written as a script string's contents
// (the cancel questions: "\n" for a line break, "\'" for an apostrophe).
std::string scriptStringText(const std::string& text);
// A JSON string literal, quotes included.
std::string jsonString(const std::string& text);
// Whether the text is one JSON string literal and nothing else.
bool isJsonStringLiteral(const std::string& text);
// Letters, digits, "_", "-" and "." (not first), at most 128 characters.
bool isPlainId(const std::string& id);

#endif
