#ifndef COMMON_ENVIRONMENT_H
#define COMMON_ENVIRONMENT_H

#include <string>

// Sets the variable, replacing an existing value.
void setEnv(const char* name, const std::string& value);
// The value, empty when unset.
std::string getEnv(const char* name);
void unsetEnv(const char* name);

#endif
