/*
 * Runs a table of locales and texts through substituteVariables, which rewrites the string in
 * place, and checks that a complete [LOCALE] turns into the current locale with a hyphen for the
 * underscore.
 */
#include <gtest/gtest.h>

#include "common/Log.h"
#include "messages/Messages.h"
#include "messages/SubstituteVariables.h"

namespace {

TEST(SubstituteVariables, LocaleInBrackets)
{
    Log::reset();
    Log::stderr_level = -1;
    Messages m;
    struct Case {
        const char* locale;
        const char* text;
        const char* expected;
    } cases[] = {
        {"de_DE", "https://h/[LOCALE]/notes", "https://h/de-DE/notes"},
        {"de_DE", "[LOCALE][LOCALE]", "de-DEde-DE"},
        {"de_DE", "[OTHER] [LOCALE", "[OTHER] [LOCALE"},
        {"de_DE", "[[LOCALE]]", "[[LOCALE]]"}, // the name runs from the first "["
        {"de_DE", "no variables", "no variables"},
        {"C", "x[LOCALE]y", "xen-USy"}, // setLocale("C") ends unsupported: en_US
    };
    for (const Case& c : cases) {
        m.setLocale(c.locale);
        std::string text = c.text;
        substituteVariables(text);
        EXPECT_EQ(text, c.expected) << c.locale << " " << c.text;
    }
    // substituteVariables gets no Messages object, so the locale set through m is shared state.
    Messages::reset();
    Log::reset();
}

} // namespace
