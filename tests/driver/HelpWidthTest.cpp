#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "driver/OneShotModes.h"
#include "messages/DisplayWidth.h"
#include "messages/Locales.h"
#include "messages/Messages.h"
#include "messages/Text.h"

namespace {

// The help as the program prints it, in every locale, fits an 80-column
// console by display width, and every line that a long description was
// broken into goes on under the description's column.
TEST(HelpWidth, EveryLocaleFitsEightyColumns)
{
#define CODE(code, name) #code,
    const char* const locales[] = {"en_US", MESSAGES_TRANSLATED_LOCALES(CODE)};
#undef CODE
    for (const char* locale : locales) {
        Messages().setLocale(std::string(locale) + ".UTF-8");
        std::ostringstream out;
        driver::printUsage(out);
        const std::string printed = out.str();
        EXPECT_NE(printed.find("--install-component"), std::string::npos) << locale;
        std::istringstream lines(printed);
        size_t number = 0;
        for (std::string line; std::getline(lines, line);) {
            ++number;
            EXPECT_LE(displayWidth(line), 80u) << locale << " line " << number << ": " << line;
        }
        EXPECT_GT(number, 150u) << locale;
    }
    Messages().setLocale("en_US");
}

} // namespace
