// Every translated catalog against its English one and the rules that the
// program, the wizard and the web pages rely on. A locale whose catalog
// files are still empty is reported as skipped (pending) and checked as
// soon as its files are filled.
//
// Beside this file, in data/: quoted/<locale>_<kind>.inc holds texts that
// must stand exactly as given (where a given text labelled an action with
// the wrong words, the file holds the text chosen instead);
// identical_texts.txt the few texts that may equal English; catalog_ends.txt
// the locales whose text ends are checked, with their deliberate exceptions.

#include <gtest/gtest.h>

#include <boost/format.hpp>

#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "CatalogFile.h"
#include "common/Log.h"
#include "messages/Messages.h"

namespace {

const char* const kinds[] = {"general", "web", "errors"};

#define CODE(L, LANGUAGE) #L,
const std::string translatedLocales[] = {MESSAGES_TRANSLATED_LOCALES(CODE)};
#undef CODE

// Texts that the page templates put between the single quotes of a script
// string; the four confirmations also sit inside a double-quoted attribute.
const char* const scriptStringIds[] = {
    "web_components_dropdown_delete", "web_components_dropdown_do_not_install",
    "web_components_dropdown_leave_installed", "web_components_dropdown_to_install",
    "web_components_group_hint_selected", "web_components_to_be_installed", "web_components_to_be_removed",
    "web_components_uninstall_not_supported", "web_show_only_installed", "web_ac_cancel_confirm",
    "web_install_cancel_confirm", "web_iup_cancel_confirm", "web_uc_cancel_confirm",
};

typedef std::map<std::string, std::string> Texts;

std::string source(const std::string& relative)
{
    return std::string(TARVO_SOURCE_DIR) + "/" + relative;
}

Texts textsOf(const CatalogFile& f)
{
    Texts t;
    for (const auto& e : f.entries)
        t[e.first] = e.second; // the last entry of an id wins, as in the loader
    return t;
}

bool fileExists(const std::string& path)
{
    return std::ifstream(path.c_str()).good();
}

std::string joined(const std::vector<std::string>& list)
{
    std::string s;
    for (const auto& x : list)
        s += "  " + x + "\n";
    return s;
}

// Fills a text as its callers do (one value per English placeholder, every
// format error on) and checks that each value lands in the output, in order.
std::string formatProblem(const std::string& text, const std::vector<std::string>& wanted)
{
    try {
        boost::format f(text);
        f.exceptions(boost::io::all_error_bits);
        std::vector<std::string> shown;
        int n = 0;
        for (const std::string& p : wanted) {
            ++n;
            if (p == "%s") {
                shown.push_back("<" + std::to_string(n) + ">");
                f % shown.back();
            } else if (p == "%.2f") {
                f % (1000.0 * n + 0.25);
                shown.push_back(std::to_string(1000 * n) + ".25");
            }
        }
        std::string out = f.str();
        size_t at = 0;
        for (const std::string& s : shown) {
            size_t found = out.find(s, at);
            if (found == std::string::npos)
                return "value " + s + " missing or out of order in \"" + out + "\"";
            at = found + s.size();
        }
    } catch (const boost::io::format_error& e) {
        return std::string("formatting fails: ") + e.what();
    }
    return "";
}

// Script string content: no line feed, no double quote, no apostrophe that
// is not escaped, no backslash but in the escapes \n and \'.
bool scriptSafe(const std::string& text)
{
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\n' || c == '"' || c == '\'')
            return false;
        if (c == '\\') {
            if (i + 1 == text.size() || (text[i + 1] != 'n' && text[i + 1] != '\''))
                return false;
            ++i;
        }
    }
    return true;
}

std::multiset<std::string> matches(const std::string& text, const std::regex& re, int group)
{
    std::multiset<std::string> found;
    for (std::sregex_iterator it(text.begin(), text.end(), re), end; it != end; ++it)
        found.insert((*it)[group].str());
    return found;
}

// The HTML elements and character references of a web text, line breaks
// aside: those move with the sentence, and a language may need fewer.
std::multiset<std::string> markup(const std::string& text)
{
    static const std::regex re("<[^<>]*>|&[a-z]+;?|[<>&]");
    std::multiset<std::string> found = matches(text, re, 0);
    found.erase("<br>");
    return found;
}

// What the wizard reads on a page: action letters and numbered choices
// ("N)", "(1)") and bracketed defaults ("[N]", "[%s]").
std::multiset<std::string> wizardKeys(const std::string& text)
{
    static const std::regex letters("(^|[^A-Za-z0-9])([A-Z1-9]\\))");
    static const std::regex defaults("\\[([A-Z]|%s)\\]");
    std::multiset<std::string> keys = matches(text, letters, 2);
    for (const std::string& d : matches(text, defaults, 0))
        keys.insert(d);
    return keys;
}

// The options of a usage text, in order: the first word of every line that
// starts with "--" after fewer blanks than a description line has. A line
// where one blank and a plain word follow the option is a command line in
// prose (an example, which some locales put on the heading's line).
std::vector<std::string> usageOptions(const std::string& text)
{
    std::vector<std::string> options;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        size_t b = line.find_first_not_of(' ');
        if (b == std::string::npos || b >= 25 || line.compare(b, 2, "--") != 0)
            continue;
        size_t end = std::min(line.find_first_of(" ,", b), line.size());
        bool prose = end + 1 < line.size() && line[end] == ' ' && line[end + 1] != ' ' &&
                     line[end + 1] != '<' && line[end + 1] != '-';
        if (!prose)
            options.push_back(line.substr(b, end - b));
    }
    return options;
}

// Whether the bytes are well-formed UTF-8 holding no control character but
// the line feed and the tab (which one catalog is given inside a menu line).
bool plainUtf8(const std::string& text)
{
    for (size_t i = 0; i < text.size();) {
        unsigned char c = text[i];
        int more = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
        if (more < 0 || (c < 0x20 && c != '\n' && c != '\t') || c == 0x7f || (more == 1 && c < 0xC2))
            return false;
        for (int k = 1; k <= more; ++k)
            if (i + k >= text.size() || (static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
                return false;
        i += more + 1;
    }
    return true;
}

// A text that opens with a value in single quotes (the rc file's line)
// opens so in every language; where the value stands alone on its first
// line (a full stop after it at most), it does there too.
std::string quotedOpeningProblem(const std::string& text, const std::string& english)
{
    if (english.compare(0, 4, "'%s'") != 0)
        return "";
    if (text.compare(0, 4, "'%s'") != 0)
        return "does not open with the quoted value as English does";
    static const std::regex alone("^'%s'\\.?\n");
    static const std::regex aloneHere("^'%s'(\\.|\xe3\x80\x82)?\n");
    if (std::regex_search(english, alone) && !std::regex_search(text, aloneHere))
        return "does not put the quoted value on a line of its own as English does";
    return "";
}

std::string leading(const std::string& s)
{
    return s.substr(0, s.find_first_not_of(" \n"));
}

std::string trailing(const std::string& s)
{
    size_t last = s.find_last_not_of(" \n");
    return last == std::string::npos ? s : s.substr(last + 1);
}

// The locales whose text ends are checked, each with the ids that may differ.
std::map<std::string, std::set<std::string> > endExceptions()
{
    std::map<std::string, std::set<std::string> > list;
    std::ifstream in(std::string(TARVO_TEST_DATA) + "/catalog_ends.txt");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string locale, id;
        if (!(words >> locale) || locale[0] == '#')
            continue;
        words >> id;
        if (id != "-")
            list[locale].insert(id);
        else
            list[locale];
    }
    return list;
}

class TranslatedCatalog : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override
    {
        Log::reset();
        Log::stderr_level = -1;
        Messages::reset();
        int filled = 0;
        for (int k = 0; k < 3; ++k) {
            english[k] = textsOf(readCatalogFile(source("messages/catalogs/en_US_") + kinds[k] + ".inc"));
            file[k] = readCatalogFile(source("messages/locales/") + GetParam() + "_" + kinds[k] + ".inc");
            translated[k] = textsOf(file[k]);
            if (!file[k].entries.empty())
                ++filled;
        }
        pending = filled == 0;
    }
    void TearDown() override
    {
        Messages::reset();
        Log::reset();
    }

    Texts english[3];
    CatalogFile file[3];
    Texts translated[3];
    bool pending = false;
};

TEST_P(TranslatedCatalog, FollowsTheCatalogRules)
{
    for (int k = 0; k < 3; ++k) {
        EXPECT_TRUE(file[k].errors.empty()) << kinds[k] << ":\n" << joined(file[k].errors);
        EXPECT_TRUE(duplicateIds(file[k]).empty()) << kinds[k] << ":\n" << joined(duplicateIds(file[k]));
    }
    if (pending)
        GTEST_SKIP() << GetParam() << " is pending: its catalogs are not written yet";

    std::vector<std::string> listErrors;
    std::vector<std::string> identical = readLiteralList(std::string(TARVO_TEST_DATA) + "/identical_texts.txt", listErrors);
    ASSERT_TRUE(listErrors.empty()) << joined(listErrors);
    const std::set<std::string> mayEqualEnglish(identical.begin(), identical.end());
    const std::set<std::string> scriptIds(std::begin(scriptStringIds), std::end(scriptStringIds));
    const auto ends = endExceptions();
    const auto endsHere = ends.find(GetParam());

    for (int k = 0; k < 3; ++k) {
        const std::string kind = kinds[k];
        std::vector<std::string> problems;
        if (file[k].entries.empty()) {
            ADD_FAILURE() << GetParam() << " " << kind << " is empty while other catalogs of the locale are filled";
            continue;
        }
        for (const std::string& p : compareWithEnglish(readCatalogFile(source("messages/catalogs/en_US_") + kind + ".inc"), file[k]))
            problems.push_back(p);
        for (const auto& e : translated[k]) {
            const std::string& id = e.first;
            const std::string& text = e.second;
            auto en = english[k].find(id);
            if (en == english[k].end())
                continue; // named above
            const std::string& english_text = en->second;
            if (!plainUtf8(text))
                problems.push_back(id + ": not plain UTF-8 text (a control character or a broken sequence)");
            std::string why = formatProblem(text, placeholders(english_text));
            if (!why.empty())
                problems.push_back(id + ": " + why);
            if (text == english_text && !mayEqualEnglish.count(text))
                problems.push_back(id + ": left in English");
            if (scriptIds.count(id) && !scriptSafe(text))
                problems.push_back(id + ": would break the page script that quotes it");
            if (kind == "web" && markup(text) != markup(english_text))
                problems.push_back(id + ": HTML markup differs from English");
            if (kind == "general" && wizardKeys(text) != wizardKeys(english_text))
                problems.push_back(id + ": the wizard's letters or defaults differ from English");
            if (id.compare(0, 5, "usage") == 0 && usageOptions(text) != usageOptions(english_text))
                problems.push_back(id + ": does not list the English options in the English order");
            why = quotedOpeningProblem(text, english_text);
            if (!why.empty())
                problems.push_back(id + ": " + why);
            if (endsHere != ends.end() && !endsHere->second.count(id) &&
                (leading(text) != leading(english_text) || trailing(text) != trailing(english_text)))
                problems.push_back(id + ": leading or trailing blanks or line breaks differ from English");
        }
        std::string quotedPath = std::string(TARVO_TEST_DATA) + "/quoted/" + GetParam() + "_" + kind + ".inc";
        if (fileExists(quotedPath)) {
            CatalogFile quoted = readCatalogFile(quotedPath);
            EXPECT_TRUE(quoted.errors.empty()) << joined(quoted.errors);
            for (const auto& q : quoted.entries) {
                auto t = translated[k].find(q.first);
                if (t == translated[k].end() || t->second != q.second)
                    problems.push_back(q.first + ": is not the text given for it");
            }
        }
        EXPECT_TRUE(problems.empty()) << GetParam() << " " << kind << ":\n" << joined(problems);
    }
}

// The table built for the locale's name holds every text of its files, the
// shared id with the text of the errors catalog; names that differ in any
// character fall back to English.
TEST_P(TranslatedCatalog, SelectedByItsLocaleName)
{
    if (pending)
        GTEST_SKIP() << GetParam() << " is pending: its catalogs are not written yet";
    Messages m;
    const std::string dashed = GetParam().substr(0, 2) + "-" + GetParam().substr(3);
    for (const std::string& name : {GetParam(), dashed}) {
        m.setLocale(name);
        EXPECT_EQ(m.getLocale(), GetParam() + ".UTF-8");
        std::vector<std::string> differ;
        for (int k = 0; k < 3; ++k)
            for (const auto& e : translated[k]) {
                const std::string& want = e.first == "err_rc_param" ? translated[2].at(e.first) : e.second;
                if (m.getMessage(e.first.c_str()) != want)
                    differ.push_back(e.first);
            }
        EXPECT_TRUE(differ.empty()) << name << ": the program's text differs from its catalog file for\n"
                                    << joined(differ);
    }
    EXPECT_EQ(Log::pending.str().find("unlocalized"), std::string::npos) << Log::pending.str();

    for (const std::string& name : {GetParam() + ".utf8", GetParam() + ".UTF8", GetParam().substr(0, 2) + ".UTF-8"}) {
        m.setLocale(name);
        EXPECT_EQ(m.getLocale(), "en_US") << name;
        EXPECT_NE(Log::pending.str().find("Warning: Locale " + name + " is not supported, used en_US."),
                  std::string::npos)
            << name;
        EXPECT_EQ(m.getMessage("question_continue"), english[0].at("question_continue")) << name;
        EXPECT_EQ(m.getMessage("err_rc_param"), english[2].at("err_rc_param")) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Locales, TranslatedCatalog, ::testing::ValuesIn(translatedLocales),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

// The checks themselves must tell a broken text from a sound one.
TEST(CatalogRules, TellBrokenTextsFromSoundOnes)
{
    EXPECT_EQ(formatProblem("Datei %s: %s", {"%s", "%s"}), "");
    EXPECT_EQ(formatProblem("%s : %.2f Mo.\n", {"%s", "%.2f"}), "");
    EXPECT_NE(formatProblem("Datei %s", {"%s", "%s"}), "");
    EXPECT_NE(formatProblem("Datei %s: %s %s", {"%s", "%s"}), "");
    EXPECT_NE(formatProblem("100% sicher", {}), "");
    EXPECT_NE(formatProblem("%2$s nach %1$s", {"%s", "%s"}), "") << "numbered directives reorder the values";

    struct Script {
        const char* text;
        bool safe;
    } scripts[] = {
        {"Dennoch abbrechen?", true},
        {"L\\'ajout n\\'est pas fini.\\nAnnuler ?", true},
        {"L'ajout", false},
        {"two\nlines", false},
        {"say \"no\"", false},
        {"back\\slash", false},
        {"ends with \\", false},
    };
    for (const Script& s : scripts)
        EXPECT_EQ(scriptSafe(s.text), s.safe) << s.text;

    EXPECT_EQ(wizardKeys("N) Next page;  Q) Cancel\nSelect an action [N]: "),
              (std::multiset<std::string>{"N)", "Q)", "[N]"}));
    EXPECT_EQ(wizardKeys("(A) Alle, (L) Zurück, (1) Lokal, NAT) %s) [%s]"),
              (std::multiset<std::string>{"A)", "L)", "1)", "[%s]"}));
    EXPECT_EQ(markup("a<br>( %s )<a href=\"p.html\">b</a> &lt;x&gt; & <"),
              (std::multiset<std::string>{"<a href=\"p.html\">", "</a>", "&lt;", "&gt;", "&", "<"}));
    EXPECT_NE(markup("<a href=\"p.html\">b</a>"), markup("<a href=\"q.html\">b</a>"));
    EXPECT_EQ(usageOptions("Usage:\n  --source <url>\n                         Use it with\n                         --add-source.\n  Examples:\n    'x'\n    --source u --help\n --help, --usage  Show\n"),
              (std::vector<std::string>{"--source", "--help"}));
    struct Opening {
        const char* text;
        const char* english;
        bool sound;
    } openings[] = {
        {"'%s'\nAlle regels", "'%s'\nAll lines", true},
        {"'%s'\xe3\x80\x82\n\xe7\xbc\xba", "'%s'.\nAn equal", true},
        {"'%s' - o valor", "'%s' - parameter value", true},
        {"%s'.\nTodas", "'%s'\nAll lines", false},
        {"'%s' Alle regels\n'x'", "'%s'\nAll lines", false},
        {"Zeile '%s'", "Line '%s'", true},
    };
    for (const Opening& o : openings)
        EXPECT_EQ(quotedOpeningProblem(o.text, o.english).empty(), o.sound) << o.text;
    EXPECT_TRUE(plainUtf8("caf\xc3\xa9\xc2\xa0!\n"));
    EXPECT_FALSE(plainUtf8("carriage\rreturn"));
    EXPECT_FALSE(plainUtf8("cut \xc3"));
    EXPECT_FALSE(plainUtf8("latin-1 caf\xe9 au lait"));
}

} // namespace
