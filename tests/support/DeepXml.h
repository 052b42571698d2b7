#ifndef TESTS_SUPPORT_DEEPXML_H
#define TESTS_SUPPORT_DEEPXML_H

#include <string>
#include <vector>

// Texts whose elements nest 50,000 deep, deep enough to run the XML parser's
// recursion out of stack, each behind a construct that the parser ends
// elsewhere than where a plain look at the markup would: every reader that
// parses outside XML is fed all of them.
struct DeepXml {
    const char* name;
    std::string text;
};

inline std::vector<DeepXml> deepXmlTexts(const std::string& rootStart, const std::string& level = "<a>")
{
    const struct {
        const char* name;
        const char* before;
        const char* after;
    } tricks[] = {
        {"plain", "", ""},
        // The parser reads "< " as an unknown node that ends at the first '>'.
        {"unknown node with a quote", "< '>", "'>"},
        {"spaced comment start", "< !-- '>", "'>"},
        {"spaced declaration", "< ?xml '>", "'>"},
        // A character reference runs to its ';' over whatever lies between.
        {"reference over a comment start", "&#x<!--x;", "-->"},
        {"reference over a CDATA start", "&#x<![CDATA[x;", "]]>"},
        {"reference over a closing quote", "<b x='&#x'x;'>", "'>"},
        // In UTF-8 a lead byte takes the next bytes with it.
        {"lead byte over a comment start", "\xe8<!--", "-->"},
    };
    std::vector<DeepXml> out;
    for (const auto& t : tricks) {
        std::string text = "<?xml version=\"1.0\"?>" + rootStart + t.before;
        text.reserve(text.size() + 50000 * level.size() + 8);
        for (int i = 0; i < 50000; ++i)
            text += level;
        out.push_back({t.name, text + t.after});
    }
    return out;
}

#endif
