#include <gtest/gtest.h>

#include <boost/format.hpp>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/Log.h"
#include "messages/Messages.h"
#include "messages/Text.h"

namespace {

class TextTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Log::reset();
        Log::stderr_level = -1;
        Messages::reset();
    }
    void TearDown() override
    {
        Messages::reset();
        Log::reset();
    }
};

TEST_F(TextTest, FormatMessage)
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

// Where a Boost.Format reading of a catalog text gives another text or
// throws: a caller that relied on that reading must pass what it gave.
TEST_F(TextTest, DirectivesThatBoostFormatReadsOtherwise)
{
    const struct {
        const char* format;
        std::string expected;
        std::string result;
    } cases[] = {
        // Boost.Format fills a missing value with nothing.
        {"file %s: %s.", "file /x: %s.", formatMessage("file %s: %s.", {"/x"})},
        {"file %s: %s.", "file /x: .", formatMessage("file %s: %s.", {"/x", ""})},
        // Numbered directives, which the catalogs may not use, take no value.
        {"%1%: %s", "%1%: a", formatMessage("%1%: %s", {"a"})},
        {"%2$s of %1$s", "%2$s of %1$s", formatMessage("%2$s of %1$s", {"a", "b"})},
        // Boost.Format prints an integer for %.2f without decimals.
        {"%.2f Mb", "3.00 Mb", formatMessage("%.2f Mb", {3})},
        {"%6.1f|%-4d|%03d", "  12.5|7   |042", formatMessage("%6.1f|%-4d|%03d", {12.5, 7, 42})},
        // Boost.Format throws on a lone percent sign.
        {"100% %", "100% %", formatMessage("100% %", {})},
        {"100%% of %s", "100% of x", formatMessage("100%% of %s", {"x"})},
        // A null text is no text, not a crash.
        {"[%s]", "[]", formatMessage("[%s]", {static_cast<const char*>(nullptr)})},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, c.result) << c.format;
}

// Every id that takes values, in every locale, fills as it did through a
// Boost.Format object, so that no converted caller shows another text.
TEST_F(TextTest, EveryCatalogTextFillsAsBoostFormatFilledIt)
{
    struct Listed {
        std::string id;
        std::vector<std::string> placeholders;
    };
    std::vector<Listed> listed;
    std::ifstream in(std::string(TARVO_TEST_DATA) + "/message_ids.txt");
    ASSERT_TRUE(in.good());
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string kind, id, p;
        if (line.empty() || line[0] == '#' || !(words >> kind >> id))
            continue;
        Listed l{id, {}};
        while (words >> p)
            if (p == "%s" || p == "%.2f")
                l.placeholders.push_back(p);
        if (!l.placeholders.empty())
            listed.push_back(l);
    }
    ASSERT_GT(listed.size(), 150u);

    size_t compared = 0;
    for (const auto& language : Messages::getLanguages()) {
        Messages().setLocale(language.first);
        for (const Listed& l : listed) {
            std::vector<FormatArg> values;
            boost::format f(text(l.id.c_str()));
            f.exceptions(boost::io::all_error_bits ^ (boost::io::too_many_args_bit | boost::io::too_few_args_bit));
            for (size_t n = 0; n < l.placeholders.size(); ++n) {
                if (l.placeholders[n] == "%s") {
                    values.emplace_back("<" + std::to_string(n + 1) + "%s>");
                    f % values.back().text;
                } else {
                    values.emplace_back(1000.0 * (n + 1) + 0.125);
                    f % values.back().real;
                }
            }
            std::string filled;
            switch (values.size()) {
            case 1: filled = formatText(l.id.c_str(), {values[0]}); break;
            case 2: filled = formatText(l.id.c_str(), {values[0], values[1]}); break;
            case 3: filled = formatText(l.id.c_str(), {values[0], values[1], values[2]}); break;
            case 4: filled = formatText(l.id.c_str(), {values[0], values[1], values[2], values[3]}); break;
            default: FAIL() << l.id << " takes " << values.size() << " values";
            }
            EXPECT_EQ(f.str(), filled) << language.first << " " << l.id;
            ++compared;
        }
    }
    EXPECT_EQ(compared, listed.size() * 13);
}

}  // namespace
