/*
 * Wraps the process environment in string functions and parses test settings, keeping the
 * well-formed items.
 */
#include "Environment.h"

#include <cstdlib>
#include <sstream>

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

std::map<std::string, long> testSettingValues(const std::string& setting)
{
    std::map<std::string, long> values;
    std::istringstream items(setting);
    std::string item;
    while (std::getline(items, item, ',')) {
        size_t equals = item.find('=');
        // Without the size test "a=" would count as 0, because strtol stops at once on the
        // terminator.
        if (equals == std::string::npos || equals + 1 == item.size())
            continue;
        char* end = nullptr;
        long value = std::strtol(item.c_str() + equals + 1, &end, 10);
        // From "a=5,b=x,c=-1" only a=5 stays. A repeated name keeps its last valid value.
        if (*end == '\0' && value >= 0)
            values[item.substr(0, equals)] = value;
    }
    return values;
}
