#ifndef TESTS_SUPPORT_DEEPXML_H
#define TESTS_SUPPORT_DEEPXML_H

#include <string>
#include <vector>

// Texts whose elements nest 50,000 deep, deep enough to run the XML parser's
// recursion out of stack, each behind a construct that the parser ends
// elsewhere than where a plain look at the markup would, and deep however
// that construct is read: every reader that parses outside XML is fed all
// of them and must refuse each.
struct DeepXml {
    const char* name;
    std::string text;
};

inline std::vector<DeepXml> deepXmlTexts(const std::string& rootStart, const std::string& level = "<a>")
{
    const struct {
        const char* name;
        const char* rootAttributes;  // inside the root's start tag
        const char* before;
        const char* each;  // before every level
        const char* after;
        bool levelsAgain;  // the levels once more after `after`
    } tricks[] = {
        {"plain", "", "", "", "", false},
        // The parser reads "< " as an unknown node that ends at the first '>'.
        {"unknown node with a quote", "", "< '>", "", "'>", false},
        {"spaced comment start", "", "< !-- '>", "", "'>", false},
        {"spaced declaration", "", "< ?xml '>", "", "'>", false},
        // A character reference runs to its ';' over whatever lies between.
        {"reference over a comment start", "", "&#x<!--x;", "", "-->", false},
        {"reference over a CDATA start", "", "&#x<![CDATA[x;", "", "]]>", false},
        {"reference over a closing quote", "", "<b x='&#x'x;'>", "", "'>", false},
        {"reference over the root's closing quote", " a=\"&#x\" b='x;'\"/", "", "", "\">", false},
        // In UTF-8 a lead byte takes the next bytes with it: markup, a quote,
        // or a CR LF that LoadFile's reading makes one byte.
        {"lead byte over a comment start", "", "\xe8<!--", "", "-->", true},
        {"lead bytes around a CR LF", "", "", "\xe8\r\n\xe8", "", false},
        {"lead byte over the root's closing quote", " a='\xc3' b='/", "", "", "'>", true},
    };
    std::vector<DeepXml> out;
    for (const auto& t : tricks) {
        std::string root = rootStart;
        root.insert(root.find('>'), t.rootAttributes);
        std::string levels;
        levels.reserve(50000 * (level.size() + std::char_traits<char>::length(t.each)));
        for (int i = 0; i < 50000; ++i)
            levels += t.each + level;
        out.push_back({t.name, "<?xml version=\"1.0\"?>" + root + t.before + levels + t.after +
                                   (t.levelsAgain ? levels : std::string())});
    }
    return out;
}

#endif
