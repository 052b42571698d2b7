#include <gtest/gtest.h>

#include <string>

#include "messages/Text.h"

namespace {

TEST(TextTest, FormatMessage)
{
    const struct {
        const char* format;
        std::string expected;
        std::string result;
    } cases[] = {
        {"Failed to open %s: %s.", "Failed to open /etc/x: No such file.",
         formatMessage("Failed to open %s: %s.", {"/etc/x", std::string("No such file")})},
        {"%s: %.2f Mb.", "/usr: 1.50 Mb.", formatMessage("%s: %.2f Mb.", {"/usr", 1.5})},
        {"%d of %u, 100%%", "3 of 7, 100%", formatMessage("%d of %u, 100%%", {3, 7u})},
        {"missing %s and %s", "missing one and %s", formatMessage("missing %s and %s", {"one"})},
        {"extra", "extra", formatMessage("extra", {"ignored"})},
        // Wrong kinds in a translation never reach printf as the wrong type.
        {"%d %s %.1f", "text 5 2.0", formatMessage("%d %s %.1f", {"text", 5, 2})},
        {"[%5s|%-4s]", "[   ab|cd  ]", formatMessage("[%5s|%-4s]", {"ab", "cd"})},
        {"trailing %", "trailing %", formatMessage("trailing %", {"x"})},
        {"%n%s", "%nx", formatMessage("%n%s", {"x"})},
        {"%s", "a %s in a value", formatMessage("%s", {"a %s in a value"})},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, c.result) << c.format;
    std::string longText(10000, 'x');
    EXPECT_EQ(longText + "!", formatMessage("%s!", {longText}));
}

}  // namespace
