// Shipped texts that misled an operator (the opposite meaning, translated
// command names, another program's or maker's name, garbled grammar,
// dropped instructions, typos) and the texts that replace them. Beside this
// file, data/mended/<locale>.inc holds each mended row as it must now ship.

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>
#include <vector>

#include "CatalogFile.h"
#include "messages/DisplayWidth.h"
#include "messages/Locales.h"

namespace {

const char* const kinds[] = {"general", "web", "errors"};

#define CODE(L, LANGUAGE) #L,
const std::string locales[] = {"en_US", MESSAGES_TRANSLATED_LOCALES(CODE)};
#undef CODE

std::string catalogPath(const std::string& locale, const std::string& kind)
{
    const std::string dir = locale == "en_US" ? "/messages/catalogs/" : "/messages/locales/";
    return std::string(TARVO_SOURCE_DIR) + dir + locale + "_" + kind + ".inc";
}

std::map<std::string, std::string> shipped(const std::string& locale)
{
    std::map<std::string, std::string> texts;
    for (const char* kind : kinds)
        for (const auto& e : readCatalogFile(catalogPath(locale, kind)).entries)
            texts[e.first] = e.second;
    return texts;
}

class MendedTexts : public ::testing::TestWithParam<std::string> {};

TEST_P(MendedTexts, ShipAsMended)
{
    CatalogFile mended = readCatalogFile(std::string(TARVO_TEST_DATA) + "/mended/" + GetParam() + ".inc");
    ASSERT_TRUE(mended.errors.empty()) << mended.errors.front();
    ASSERT_FALSE(mended.entries.empty());
    const auto texts = shipped(GetParam());
    for (const auto& m : mended.entries) {
        auto t = texts.find(m.first);
        ASSERT_NE(t, texts.end()) << m.first;
        EXPECT_EQ(t->second, m.second) << GetParam() << " " << m.first;
    }
}

INSTANTIATE_TEST_SUITE_P(Locales, MendedTexts, ::testing::ValuesIn(locales),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

// A text as the reader takes it in: a line break and the indentation after
// it are one blank.
std::string asRead(const std::string& text)
{
    std::string read;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\n') {
            read += text[i];
            continue;
        }
        read += ' ';
        while (i + 1 < text.size() && text[i + 1] == ' ')
            ++i;
    }
    return read;
}

// Words that marked those faults: none may come back in any text of the
// locale ("*" for every locale), not even split over two lines, unless it
// stands inside one of the names kept beside it.
TEST(MendedTexts, FaultyWordsAreGone)
{
    struct Word {
        const char* locale;
        const char* word;
        std::vector<std::string> kept = {};
    } words[] = {
        {"*", "apg-get"},
        {"en_US", "interacrive"},
        {"en_US", "diskpace"},
        {"en_US", "find neither"},
        {"de_DE", "'weniger'"},
        {"fr_FR", "'moins'"},
        {"fr_FR", "Zypper été"},
        {"nl_NL", "Quintarel Products"},
        {"nl_NL", "Quintarel Installer"},
        {"nl_NL", "<wachtwoord>"},
        {"zh_TW", "Zentra"},
        {"pt_BR", "disponívels"},
        {"pt_BR", "componenes"},
        {"pt_BR", ".Nesse"},
        {"pl_PL", "istaluj"},
        {"pl_PL", "neidostępny"},
        {"pl_PL", "dzialanie"},
        {"pl_PL", "się się"},
        {"es_ES", "requiridos"},
        {"es_ES", "puertos de"},
        {"es_ES", "de puertos"},
        {"es_ES", "del puerto"},
        {"nl_NL", "poortcollectie"},
        {"nl_NL", "poorten"},
        {"nl_NL", "de poort "},
        {"it_IT", "di porte"},
        {"fr_FR", " pack "},
        {"fr_FR", " packs"},
        {"fr_FR", "Pack "},
        {"fr_FR", "Packs "},
        {"fr_FR", "commencer par une lettre"},
        {"de_DE", "mit Buchstaben beginnen"},
        {"de_DE", "&gt,"},
        {"zh_CN", "必须以字母开始"},
        {"zh_TW", "必須以字母開始"},
        {"ru_RU", "веб-мастер"},
        {"pt_BR", "downloaded"},
        {"pt_BR", "construção"},
        {"pl_PL", "Kontynuować pomimo to"},
        {"pl_PL", "rozwązań"},
        // Mainland terms that a Taiwanese administrator does not use.
        {"zh_TW", "安裝型別"},
        {"zh_TW", "型別"},
        {"zh_TW", "專案"},
        {"zh_TW", "例項"},
        {"zh_TW", "釋出"},
        {"zh_TW", "嚮導"},
        {"zh_TW", "證書"},
        {"zh_TW", "依賴"},
        {"zh_TW", "檢測"},
        {"zh_TW", "配置"},
        {"zh_TW", "補丁"},
        {"zh_TW", "獲取"},
        {"zh_TW", "模板"},
        {"zh_TW", "介質"},
        {"zh_TW", "身份驗證"},
        {"zh_TW", "許可"},
        {"zh_TW", "後臺"},
        {"zh_TW", "響應"},
        {"zh_TW", "事務"},
        {"zh_TW", "站點"},
        {"zh_TW", "本地"},
        {"zh_TW", "正則"},
        {"zh_TW", "複選框"},
        {"zh_TW", "列表"},
        {"zh_TW", "體系結構"},
        {"zh_TW", "識別符號"},
        {"zh_TW", "當前"},
        {"zh_TW", "日誌"},
        {"zh_TW", "IP 地址"},
        {"zh_TW", "映象"},
        {"zh_TW", "錯誤！"},
        {"zh_TW", "校驗和"},
        {"zh_TW", "內部版本"},
        {"zh_TW", "退出"},
        {"zh_TW", "不匹配"},
        {"zh_TW", "覆蓋"},
        {"zh_CN", "错误！无法从"},
        {"fr_FR", " where "},
        {"es_ES", "web interface"},
        {"es_ES", "El interfaz"},
        {"es_ES", "el interfaz"},
        {"ru_RU", "приортет"},
        {"ko_KR", "product build"},
        {"ko_KR", " option."},
        {"ko_KR", "URL or absolute path"},
        {"zh_CN", "URL or absolute path"},
        {"zh_TW", "URL or absolute path"},
        {"zh_CN", "MD5 sum"},
        {"nl_NL", "reservekopie"},
        {"it_IT", "Sceglierli"},
        {"ja_JP", "ヘッダー"},
        {"ja_JP", "インターフェース"},
        {"zh_CN", "文件的头部"},
        // The program's generic name is translated; the English word stays
        // only in file and command names, the product's name in Korean and
        // the version the help names.
        {"zh_CN", "nstaller", {"quintarel_installer", "installer_file_name", "Installer.cpp", "Tarvo Installer 3.11"}},
        {"zh_TW", "nstaller", {"quintarel_installer", "installer_file_name", "Installer.cpp", "Tarvo Installer 3.11"}},
        {"ko_KR", "nstaller", {"quintarel_installer", "installer_file_name", "Installer.cpp", "Tarvo Installer"}},
    };
    for (const std::string& locale : locales)
        for (const auto& e : shipped(locale))
            for (const Word& w : words)
                if (w.locale == std::string("*") || w.locale == locale) {
                    std::string read = asRead(e.second);
                    for (const std::string& name : w.kept)
                        for (size_t at; (at = read.find(name)) != std::string::npos;)
                            read.erase(at, name.size());
                    EXPECT_EQ(read.find(w.word), std::string::npos) << locale << " " << e.first << ": " << w.word;
                }
}

std::u32string decoded(const std::string& utf8)
{
    std::u32string out;
    for (size_t i = 0; i < utf8.size();) {
        unsigned char c = utf8[i];
        int more = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : 3;
        char32_t cp = more == 0 ? c : more == 1 ? (c & 0x1F) : more == 2 ? (c & 0x0F) : (c & 0x07);
        for (int k = 1; k <= more && i + k < utf8.size(); ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        out += cp;
        i += more + 1;
    }
    return out;
}

// Hangul, kana and the CJK ideographs: typed only through an input method,
// which a server console often lacks.
bool needsInputMethod(char32_t c)
{
    return c >= 0x1100;
}

// A yes/no prompt names answers that a bare console can type, and the
// dialogs accept them: the letters Y and N, the words Yes and No, and for
// the feedback question the first of the locale's answer words.
TEST(MendedTexts, YesNoPromptsNameAnswersAConsoleCanType)
{
    for (const std::string& locale : locales) {
        const auto texts = shipped(locale);
        for (const char* id : {"feedback_answer_yes", "feedback_answer_no"}) {
            const std::string shown = texts.at(id).substr(0, texts.at(id).find('|'));
            for (char32_t c : decoded(shown))
                EXPECT_FALSE(needsInputMethod(c)) << locale << " " << id << ": " << shown;
        }
        const std::string yesno = texts.at("yesno_bottom");
        EXPECT_EQ(yesno.compare(0, 3, "Y) "), 0) << locale << ": " << yesno;
        EXPECT_NE(yesno.find(" N"), std::string::npos) << locale << ": " << yesno;
        const std::string strong = texts.at("strong_yesno_bottom");
        EXPECT_NE(strong.find("Yes"), std::string::npos) << locale << ": " << strong;
        EXPECT_NE(strong.find("No"), std::string::npos) << locale << ": " << strong;
    }
}

std::vector<std::u32string> linesOf(const std::string& text)
{
    std::vector<std::u32string> lines;
    std::u32string all = decoded(text);
    size_t start = 0;
    for (size_t end; (end = all.find(U'\n', start)) != std::u32string::npos; start = end + 1)
        lines.push_back(all.substr(start, end - start));
    lines.push_back(all.substr(start));
    return lines;
}

std::u32string trimmed(const std::u32string& s)
{
    size_t b = s.find_first_not_of(U' '), e = s.find_last_not_of(U' ');
    return b == std::u32string::npos ? std::u32string() : s.substr(b, e - b + 1);
}

bool katakana(char32_t c)
{
    return c >= 0x30A0 && c <= 0x30FF;
}

// Where a Japanese text breaks its line badly: inside a katakana word, or
// before the ending of a verb ("利用できませ" / "ん。"). Empty when sound.
std::string japaneseBadBreak(const std::string& text)
{
    static const std::u32string endings[] = {
        U"ん", U"ます", U"ません", U"ました", U"ださい", U"さい", U"せん", U"す。", U"すか", U"した",
        U"して", U"され", U"れます", U"れる", U"る。", U"た。", U"ない",
    };
    std::vector<std::u32string> lines = linesOf(text);
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        std::u32string a = trimmed(lines[i]), b = trimmed(lines[i + 1]);
        if (a.empty() || b.empty())
            continue;
        bool bad = katakana(a.back()) && katakana(b.front());
        for (const std::u32string& e : endings)
            bad = bad || b.compare(0, e.size(), e) == 0;
        if (bad)
            return "line " + std::to_string(i + 2);
    }
    return "";
}

bool lowercaseLetter(char32_t c)
{
    return (c >= U'a' && c <= U'z') || (c >= 0xDF && c <= 0xFF && c != 0xF7) ||
           (c >= 0x100 && c <= 0x17F && c % 2 == 1) || (c >= 0x430 && c <= 0x45F);
}

// Where a menu choice ("Q) Cancel installing", "(3) Another server: ")
// runs on to the next line: the line after a choice goes on in lower case,
// or holds only the choice's last word and its separator. Empty when sound.
std::string splitMenuChoice(const std::string& text)
{
    static const std::wregex choice(L"(^|[^A-Za-z0-9])\\(?[A-Z1-9]\\)");
    static const std::wregex startsChoice(L"^\\(?[A-Z1-9]\\)");
    static const std::wregex separatorAtEnd(L"[;:.,\uFF1B\uFF1A\u3002\uFF0C\u3001]$");
    std::vector<std::u32string> lines = linesOf(text);
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        std::wstring a(lines[i].begin(), lines[i].end());
        std::u32string next = trimmed(lines[i + 1]);
        std::wstring b(next.begin(), next.end());
        while (!a.empty() && a.back() == L' ')
            a.pop_back();
        if (b.empty() || !std::regex_search(a, choice) || std::regex_search(b, startsChoice) ||
            std::regex_search(a, separatorAtEnd))
            continue;
        size_t columns = 0;
        for (char32_t c : next)
            columns += c >= 0x2E80 ? 2 : 1;
        bool tail = columns <= 16 && b.find(L'[') == std::wstring::npos && std::regex_search(b, separatorAtEnd);
        if (lowercaseLetter(next.front()) || tail)
            return "line " + std::to_string(i + 2);
    }
    return "";
}

// Every text of a locale, whichever catalog holds it.
std::vector<std::pair<std::string, std::string> > allTexts(const std::string& locale)
{
    std::vector<std::pair<std::string, std::string> > all;
    for (const char* kind : kinds)
        for (const auto& e : readCatalogFile(catalogPath(locale, kind)).entries)
            all.push_back(e);
    return all;
}

TEST(MendedTexts, LinesBreakBetweenPhrases)
{
    // The checks must tell the faults that were shipped from sound layouts.
    EXPECT_NE(japaneseBadBreak("選択したリリースは利用できませ\nん。"), "");
    EXPECT_NE(japaneseBadBreak("パッチのみがインス\nトールされます。"), "");
    EXPECT_NE(japaneseBadBreak("正の整数を指定してく\nださい"), "");
    EXPECT_EQ(japaneseBadBreak("選択したリリースは\n利用できません。"), "");
    EXPECT_EQ(japaneseBadBreak("Y) はい  N) いいえ\nはいの場合は Y を入力してください："), "");
    EXPECT_NE(splitMenuChoice("N) Suivante ; Q) Annuler\nl'installation\nChoisissez [N] : "), "");
    EXPECT_NE(splitMenuChoice("(1) Lokal, (3) Anderer\nServer: "), "");
    EXPECT_NE(splitMenuChoice("(1) 本地，(3) 其他服务\n器："), "");
    EXPECT_EQ(splitMenuChoice("N) Next page;  Q) Cancel installing\nSelect an action [N]: "), "");
    EXPECT_EQ(splitMenuChoice("Q) Cancel installing\nTo select a version, type the respective number;\n"), "");

    for (const auto& e : allTexts("ja_JP"))
        EXPECT_EQ(japaneseBadBreak(e.second), "") << "ja_JP " << e.first << ":\n" << e.second;
    for (const std::string& locale : locales)
        for (const char* kind : {"general", "errors"})
            for (const auto& e : readCatalogFile(catalogPath(locale, kind)).entries)
                EXPECT_EQ(splitMenuChoice(e.second), "") << locale << " " << e.first << ":\n" << e.second;
}

// Words and marks of mainland Chinese that a Taiwanese administrator would
// not write: 更改 (變更), 出錯 (發生錯誤), 應用 for "apply" (套用), 策略
// (原則), 分流 for fork, 請存取 for "visit", and the quotes “” (「」).
TEST(MendedTexts, TraditionalChineseUsesTaiwansWords)
{
    static const std::regex mainland("更改|出錯|應用(?!程式)|策略|分流|請存取|“|”");
    for (const auto& e : allTexts("zh_TW")) {
        std::smatch m;
        EXPECT_FALSE(std::regex_search(e.second, m, mainland)) << e.first << ": " << m.str() << " in\n" << e.second;
    }
}

bool fitsEightyColumns(const std::string& text)
{
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        if (displayWidth(text.substr(start, end - start)) > 80)
            return false;
    return displayWidth(text.substr(start)) <= 80;
}

// What the console shows (the wizard's texts, messages and errors; the web
// pages lay out their own) fits 80 columns wherever its English text does.
TEST(MendedTexts, ConsoleTextsFitWhereEnglishFits)
{
    for (const std::string& locale : locales)
        for (const char* kind : {"general", "errors"}) {
            std::map<std::string, std::string> english;
            for (const auto& e : readCatalogFile(catalogPath("en_US", kind)).entries)
                english[e.first] = e.second;
            for (const auto& e : readCatalogFile(catalogPath(locale, kind)).entries)
                if (fitsEightyColumns(english[e.first])) {
                    EXPECT_TRUE(fitsEightyColumns(e.second)) << locale << " " << e.first << ":\n" << e.second;
                }
        }
}

// The warnings that leave the operator a step to take by hand fit the
// console in every locale, English included.
TEST(MendedTexts, StepsLeftToTheOperatorFitEightyColumns)
{
    for (const std::string& locale : locales) {
        const auto texts = shipped(locale);
        for (const char* id : {"warn_sysconf_not_restored", "warn_sysconf_remove_added", "warn_sysconf_put_back"}) {
            auto t = texts.find(id);
            ASSERT_NE(t, texts.end()) << locale << " " << id;
            EXPECT_TRUE(fitsEightyColumns(t->second)) << locale << " " << id << ":\n" << t->second;
        }
    }
}

} // namespace
