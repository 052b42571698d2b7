/*
 * Runs a table of texts through the kinds of setting and checks for each whether it is accepted,
 * in which form it is stored and which validation message results. A Maker keeps the constructor
 * arguments of one configured kind and builds a new object for every row, so no row sees a value
 * left by another. The kinds that only describe or group are tested apart, since they take any
 * text offered here.
 */
#include "components/SettingsFixture.h"

#include <functional>

#include "messages/Text.h"

namespace {

// Delays construction until the loop has a component to pass in, so one configured kind can serve
// several rows.
typedef std::function<ParamPtr(QmComponent*)> Maker;

struct Case {
    const char* kind;
    Maker make;
    std::string text;
    bool accepted;
    // A stored form differs from the input when the kind normalises it, as "+5" becoming "5".
    // Because empty stands for "unchanged", an accepted text that is stored as empty can be
    // expressed only by an empty text.
    std::string stored;   // when accepted; empty: the text as entered
    // Compared for every row, so an empty string here claims that no message is set, even for a
    // refused value.
    std::string message;  // the validation message expected
};

// The arguments are taken by value, so string literals arrive as pointers and are copied into the
// closure as such. That is sound only for text that outlives the Maker, as literals do.
template <typename T, typename... A>
Maker kind(A... args)
{
    return [=](QmComponent* c) { return std::make_shared<T>(c, "s", args...); };
}

// An enum gets its choices after construction, which the general template cannot do. The closure
// copies the choices, so a braced temporary may be passed. The first of each pair is the value and
// the second its label: "b" is accepted, the label "A" is not.
Maker enumOf(const ParamEnum::choices_t& choices)
{
    return [=](QmComponent* c) {
        auto p = std::make_shared<ParamEnum>(c, "s");
        p->setChoices(choices);
        return p;
    };
}

class ParamKindsTest : public SettingsTest {};

TEST_F(ParamKindsTest, EachKindJudgesTheWholeValue)
{
    std::string file = home.write("file", "x");
    // A host name label may have at most 63 characters, so these two lie on either side of the
    // limit.
    std::string label63(63, 'a'), label64(64, 'a');
    std::string long256 = std::string(250, 'a') + ".a.com";  // 256 bytes, labels too long aside
    // Accepted words are stored in one form, "Yes" as "true" and "N" as "false"; "on" and "1" are
    // no booleans here.
    Maker boolean = kind<ParamBool>();
    Maker choice = enumOf({{"a", "A"}, {"b", "B"}});
    // The flag says whether the directory must exist. Without it a missing path passes, but one
    // that names a regular file is still refused. Trailing slashes are cut: "/opt/app//" is stored
    // as "/opt/app".
    Maker path = kind<ParamPath>(false), existing = kind<ParamPath>(true);
    Maker url = kind<ParamUrl>(), host = kind<ParamHostname>(), domain = kind<ParamDomain>();
    // Needs one @ with text on both sides; a dot in the domain is not required, so "a@b" passes.
    Maker email = kind<ParamEmail>();
    // Arguments are minimum and maximum, where empty means no bound and both ends are inclusive: 1
    // and 10 pass, 0 and 11 do not. Even without bounds the value must fit 32 bits, so 2147483648
    // is refused.
    Maker integer = kind<ParamInteger>("", ""), bounded = kind<ParamInteger>("1", "10");
    // A bound that is no number makes the setting refuse every value tried, instead of counting as
    // no bound.
    Maker badBound = kind<ParamInteger>("x", "");
    // The value 1e3 is 1000, above the first limit and equal to the second. Comparing texts, or
    // reading only the leading 1, would let it pass both. The overflowing 1e999 fails against a
    // maximum but passes when there is none.
    Maker floatMax999 = kind<ParamFloat>("", "999"), floatMax1000 = kind<ParamFloat>("", "1000");
    Maker floatMin0 = kind<ParamFloat>("0", ""), anyFloat = kind<ParamFloat>("", "");
    // Arguments are minimum length, maximum length and pattern. A minimum that is negative or no
    // number refuses the value.
    Maker min3 = kind<ParamString>("3", "", ""), minNeg = kind<ParamString>("-1", "", "");
    Maker minText = kind<ParamString>("x", "", ""), max2 = kind<ParamString>("", "2", "");
    // In contrast to the minimum, a negative maximum does not limit the length: 300 characters
    // pass.
    Maker maxNeg = kind<ParamString>("", "-1", ""), lower = kind<ParamString>("", "", "^[a-z]+$");
    // The unbalanced parenthesis is no valid pattern. The value must then be refused quietly,
    // without an exception leaving setValue.
    Maker badRegex = kind<ParamString>("", "", "("), anyString = kind<ParamString>("", "", "");
    // The first three arguments work as for ParamString, but a refused password also explains
    // itself with a message.
    Maker pw8 = kind<ParamPassword>("8", "", "", ""), pwMax4 = kind<ParamPassword>("", "4", "", "");
    Maker pwLower = kind<ParamPassword>("", "", "^[a-z]+$", "");
    Maker pwBad = kind<ParamPassword>("", "", "(", "");
    // These messages contain the limit, so the expected text is built with the same number that
    // the setting was given.
    std::string shortPw = formatText("param_password_too_short", {"8"});
    std::string longPw = formatText("param_password_too_long", {"4"});

    // Rows with a line break test that the whole value is judged: in "a.com\nb.com" each line
    // alone would be a good host name, so a pattern matched per line would accept it. Leading
    // blanks and trailing letters, as in " 5" and "12a", catch number parsing that skips or stops
    // early.
    Case cases[] = {
        {"boolean", boolean, "Yes", true, "true", ""},
        {"boolean", boolean, "N", true, "false", ""},
        {"boolean", boolean, "FALSE", true, "false", ""},
        {"boolean", boolean, "on", false, "", ""},
        {"boolean", boolean, "1", false, "", ""},
        {"boolean", boolean, "", false, "", ""},
        {"boolean", boolean, "yes\n", false, "", ""},
        {"enum", choice, "b", true, "", ""},
        {"enum", choice, "A", false, "", ""},
        {"enum", enumOf({}), "", false, "", ""},
        {"path", path, "/opt/app//", true, "/opt/app", ""},
        {"path", path, "/opt/my app (x)", true, "", ""},
        {"path", path, "/nowhere/at/all", true, "", ""},
        {"path", path, "opt/app", false, "", text("param_path_not_full")},
        {"path", path, "//net", false, "", text("param_path_not_full")},
        {"path", path, "/opt/\xc3\xa4", false, "", text("param_path_contains_invalid_characters")},
        {"path", path, "/opt/a.b", false, "", text("param_path_contains_invalid_characters")},
        {"path", path, file, false, "", text("param_path_not_directory")},
        {"path", path, "/opt/a\nb", false, "", text("param_path_not_valid")},
        {"path", existing, "/nowhere/at/all", false, "", text("param_path_not_exists")},
        {"path", existing, "/tmp/", true, "/tmp", ""},
        {"url", url, "http://host/", true, "", ""},
        {"url", url, "ftp://host/pub/x", true, "", ""},
        {"url", url, "http://host", false, "", ""},
        {"url", url, "see http://host/", false, "", ""},
        {"url", url, "http://host/\nx", false, "", ""},
        {"host-name", host, "a.example.com", true, "", ""},
        {"host-name", host, label63 + ".com", true, "", ""},
        {"host-name", host, "LOCALHOST.REV", true, "", ""},
        {"host-name", host, "1.2.3.4", true, "", ""},
        {"host-name", host, "255.255.255.255", true, "", ""},
        {"host-name", host, "host", false, "", ""},
        {"host-name", host, label64 + ".com", false, "", ""},
        {"host-name", host, "-a.com", false, "", ""},
        {"host-name", host, "a-.com", false, "", ""},
        {"host-name", host, long256, false, "", ""},
        {"host-name", host, "localhost.rev", false, "", ""},
        {"host-name", host, "4.3.2.1.in-addr.arpa", false, "", ""},
        {"host-name", host, "256.1.1.1", false, "", ""},
        {"host-name", host, "999.999.999.999", false, "", ""},
        {"host-name", host, "1.2.3", false, "", ""},
        {"host-name", host, "1.2.3.4.5", false, "", ""},
        {"host-name", host, "01.2.3.4", false, "", ""},
        {"host-name", host, "10.0.0.1", true, "", ""},
        {"host-name", host, "1.2.3.4a.com", true, "", ""},
        {"host-name", host, "x 1.2.3.4 y", false, "", ""},
        {"host-name", host, "1.2.3.4\nevil", false, "", ""},
        {"host-name", host, "a.com\nb.com", false, "", ""},
        {"domain-name", domain, "example.com", true, "", ""},
        {"domain-name", domain, "x 1.2.3.4", false, "", ""},
        {"domain-name", domain, "example", false, "", ""},
        {"domain-name", domain, "example.com\n", false, "", ""},
        {"email", email, "a@b", true, "", ""},
        {"email", email, "a@@b", false, "", ""},
        {"email", email, "@b", false, "", ""},
        {"email", email, "a@", false, "", ""},
        {"email", email, "a@b\nc@d", false, "", ""},
        {"integer", integer, "-5", true, "-5", ""},
        {"integer", integer, "+5", true, "5", ""},
        {"integer", integer, "007", true, "7", ""},
        {"integer", integer, "-2147483648", true, "", ""},
        {"integer", integer, "", false, "", ""},
        {"integer", integer, "1-2", false, "", ""},
        {"integer", integer, "12a", false, "", ""},
        {"integer", integer, " 5", false, "", ""},
        {"integer", integer, "5\n", false, "", ""},
        {"integer", integer, "2147483648", false, "", ""},
        {"integer", bounded, "1", true, "", ""},
        {"integer", bounded, "10", true, "", ""},
        {"integer", bounded, "0", false, "", ""},
        {"integer", bounded, "11", false, "", ""},
        {"integer", badBound, "5", false, "", ""},
        {"float", floatMax999, "1e3", false, "", ""},
        {"float", floatMax1000, "1e3", true, "", ""},
        {"float", floatMax1000, "1e999", false, "", ""},
        {"float", anyFloat, "1e999", true, "", ""},
        {"float", anyFloat, ".5", true, "", ""},
        {"float", anyFloat, "-1.5e-3", true, "", ""},
        {"float", anyFloat, "abc", false, "", ""},
        {"float", anyFloat, "abc5", false, "", ""},
        {"float", anyFloat, "5abc", false, "", ""},
        {"float", anyFloat, " 5", false, "", ""},
        {"float", anyFloat, "1e", false, "", ""},
        {"float", floatMin0, "0", true, "", ""},
        {"float", floatMin0, "-0.1", false, "", ""},
        {"string", min3, "abc", true, "", ""},
        {"string", min3, "ab", false, "", ""},
        {"string", min3, "\xc3\xa4", false, "", ""},
        {"string", minNeg, "anything", false, "", ""},
        {"string", minText, "anything", false, "", ""},
        {"string", max2, "abc", false, "", ""},
        {"string", maxNeg, std::string(300, 'a'), true, "", ""},
        {"string", lower, "abc", true, "", ""},
        {"string", lower, "ab1", false, "", ""},
        {"string", badRegex, "abc", false, "", ""},
        {"string", anyString, "", true, "", ""},
        {"string", anyString, "a\tb", false, "", ""},
        {"password", pw8, "goodpass", true, "", ""},
        {"password", pw8, "abc", false, "", shortPw},
        {"password", pwMax4, "abcdef", false, "", longPw},
        {"password", pwLower, "abc1", false, "", text("param_password_contains_invalid_characters")},
        {"password", pwLower, "pass\nword", false, "", text("param_password_contains_invalid_characters")},
        {"password", pwBad, "abc", false, "", text("param_password_validation_failed")},
    };
    QmComponent* c = component("p");
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.kind) + " '" + k.text + "'");
        ParamPtr p = k.make(c);
        EXPECT_STREQ(k.kind, p->getType());
        // The result of setValue, isValid and holdsValue must agree, so a refused text is not kept
        // as the setting's value.
        EXPECT_EQ(k.accepted, p->setValue(k.text));
        EXPECT_EQ(k.accepted, p->isValid());
        EXPECT_EQ(k.accepted, p->holdsValue());
        // The stored form is compared for accepted rows only; a refused row makes no claim about
        // it.
        if (k.accepted) {
            EXPECT_EQ(k.stored.empty() ? k.text : k.stored, p->getStoredValue());
        }
        EXPECT_EQ(k.message, p->getValidationMessage());
    }
}

TEST_F(ParamKindsTest, DescriptionOnlyKindsAcceptAnything)
{
    QmComponent* c = component("p");
    // The group is built without an id, unlike the other two.
    ParamPtr kinds[] = {std::make_shared<ParamGroup>(c), std::make_shared<ParamStatic>(c, "s"),
                        std::make_shared<ParamHidden>(c, "h")};
    for (const ParamPtr& p : kinds) {
        SCOPED_TRACE(p->getType());
        // A line break is refused by the string kind above, so it shows that no such check applies
        // here.
        EXPECT_TRUE(p->setValue("any\ntext"));
        EXPECT_EQ("any\ntext", p->getStoredValue());
    }
    // Since groups get this fixed id, an id cannot tell two of them apart.
    EXPECT_EQ("__SUBGROUP", kinds[0]->getId());
    EXPECT_STREQ("__group_no_type__doh1Oolo__", kinds[0]->getType());
    EXPECT_STREQ("__type_hidden__tei9Rae9__", kinds[2]->getType());
}

}  // namespace
