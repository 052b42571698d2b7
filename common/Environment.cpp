#include "Environment.h"

#include <cstdlib>

void setEnv(const char* name, const std::string& value)
{
    ::setenv(name, value.c_str(), 1);
}

std::string getEnv(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

void unsetEnv(const char* name)
{
    ::unsetenv(name);
}
