#ifndef DRIVER_COMMANDLINE_H
#define DRIVER_COMMANDLINE_H

#include <string>
#include <vector>

// The long options of the command line, in the program's order.
struct LongOptionEntry {
    const char* name;
    int argument;  // no_argument, required_argument or optional_argument
};
const std::vector<LongOptionEntry>& longOptionTable();

// What the option parser makes of one program argument: a long option, a
// long option with its value attached after "=", the separate value of the
// long option before it, or something else (short options, non-options,
// anything the parser refuses). option is the index in longOptionTable.
struct ArgumentUse {
    enum Kind { OTHER, OPTION, OPTION_WITH_VALUE, VALUE } kind = OTHER;
    int option = -1;
};
// One entry per argument (argument 0, the program, is OTHER), decided by the
// parser itself over the one option table, for refused command lines too.
std::vector<ArgumentUse> scanArguments(const std::vector<std::string>& args);
// The index of a long option in longOptionTable; -1 for an unknown name.
int longOptionIndex(const char* name);

// What one program argument is with respect to secrets, read by the same
// rules as the parser (unique prefixes, "=" or the next argument, "--").
enum ArgumentRole {
    ARG_PLAIN,
    // "--proxy-password" or "--set-option" (or a prefix) whose value follows.
    ARG_SECRET_OPTION,
    // The separate value of such an option.
    ARG_PASSWORD_VALUE,
    ARG_SETTING_VALUE,
    // Such an option with its value attached after "=".
    ARG_PASSWORD_ATTACHED,
    ARG_SETTING_ATTACHED
};
// One role per argument; argument 0 (the program) is plain.
std::vector<ArgumentRole> classifyArguments(const std::vector<std::string>& args);

// The arguments without every --proxy-password (any unique prefix, with
// "=" or a separate value) and its value: what a restarted copy receives.
std::vector<std::string> withoutProxyPassword(const std::vector<std::string>& args);

// Numbers read the same way by the command line and the rc file: the retry
// count (1 to 2147483647, an optional sign, nothing else) and the proxy port
// (1 to 65535 in digits only, as the wizard asks it).
bool parseRetryCountValue(const std::string& text, int& count);
bool parseProxyPortValue(const std::string& text, int& port);

#endif
