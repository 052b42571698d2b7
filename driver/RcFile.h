#ifndef DRIVER_RCFILE_H
#define DRIVER_RCFILE_H

#include <string>

// The administrator's settings file, looked for in the configuration
// directory and then in the home directory.
extern const char* const RC_FILE_NAME;

// The value of an rc setting as the log may show it: passwords masked.
std::string rcTraceValue(const std::string& key, const std::string& value);

#endif
