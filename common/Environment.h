#ifndef COMMON_ENVIRONMENT_H
#define COMMON_ENVIRONMENT_H

#include <map>
#include <string>

// Sets the variable, replacing an existing value.
void setEnv(const char* name, const std::string& value);
// The value, empty when unset.
std::string getEnv(const char* name);
void unsetEnv(const char* name);

// A test setting of the form "name=N,name=N": each name with its whole
// number from 0 on; an item that is not of that form is left out.
std::map<std::string, long> testSettingValues(const std::string& setting);

#endif
