#ifndef WEBUI_FORMFIELDS_H
#define WEBUI_FORMFIELDS_H

// Reading the fields of a posted form, and refusing values that are longer
// than their field allows instead of cutting them.

#include <string>

#include "webui/Shttpd.h"

// The field's decoded value (empty when absent); false when it is longer
// than the limit.
bool formField(shttpd_arg* arg, const std::string& name, size_t limit, std::string& value);
// The installer's answer to the page's own request, its status turned into
// "bad_values": the page comes back with its data and the message about
// improper values.
std::string refusedFormAnswer(const std::string& pageRequestText);

#endif
