#ifndef MESSAGES_TEXT_H
#define MESSAGES_TEXT_H

#include <initializer_list>
#include <string>

// One argument for formatMessage: a string or a number.
class FormatArg {
public:
    FormatArg(const std::string& s) : kind(TEXT), text(s) {}
    FormatArg(const char* s) : kind(TEXT), text(s ? s : "") {}
    FormatArg(int v) : kind(INTEGER), integer(v) {}
    FormatArg(long v) : kind(INTEGER), integer(v) {}
    FormatArg(long long v) : kind(INTEGER), integer(v) {}
    FormatArg(unsigned v) : kind(UNSIGNED), uinteger(v) {}
    FormatArg(unsigned long v) : kind(UNSIGNED), uinteger(v) {}
    FormatArg(unsigned long long v) : kind(UNSIGNED), uinteger(v) {}
    FormatArg(double v) : kind(REAL), real(v) {}

    enum Kind { TEXT, INTEGER, UNSIGNED, REAL };
    Kind kind;
    std::string text;
    long long integer = 0;
    unsigned long long uinteger = 0;
    double real = 0;
};

// Fills the printf directives of a catalog text ("%s", "%d", "%.2f", ...)
// in order with the arguments, type-safely: a directive is rendered with
// its own flags, width and precision when the argument's kind fits it and
// as the argument's plain text otherwise; "%%" gives "%". A directive
// without an argument is left as it stands; extra arguments are ignored.
// So a translated text with wrong directives can never crash the program.
std::string formatMessage(const std::string& format, std::initializer_list<FormatArg> args);

// The catalog text of an id in the current locale (this thread's, see
// Messages::ThreadLocale).
const std::string& text(const char* id);
// The catalog text of an id with its directives filled by formatMessage.
std::string formatText(const char* id, std::initializer_list<FormatArg> args);

#endif
