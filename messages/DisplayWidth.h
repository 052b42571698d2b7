#ifndef MESSAGES_DISPLAYWIDTH_H
#define MESSAGES_DISPLAYWIDTH_H

#include <string>

// The columns a UTF-8 text takes on a terminal: wide and full-width
// characters (Chinese, Japanese, Korean) take two, combining marks none,
// every other character one. A broken sequence counts one per byte.
size_t displayWidth(const std::string& utf8);

// A usage text with every line wider than `columns` broken at blanks, and
// between wide characters where a text has no blanks. An option's line
// continues at the column where its description starts, any other line at
// its own indentation. Lines that fit are left as they are.
std::string wrapUsage(const std::string& text, size_t columns);

#endif
