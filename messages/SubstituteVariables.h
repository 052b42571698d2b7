#ifndef MESSAGES_SUBSTITUTEVARIABLES_H
#define MESSAGES_SUBSTITUTEVARIABLES_H

#include <string>

// Replaces each predefined variable written in square brackets ("[LOCALE]":
// the current message locale, such as de-DE) in the text; unknown names
// stay as written.
void substituteVariables(std::string& text);

#endif
