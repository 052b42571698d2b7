// Shipped texts that misled an operator (the opposite meaning, translated
// command names, another program's or maker's name, garbled grammar,
// dropped instructions, typos) and the texts that replace them. Beside this
// file, data/mended/<locale>.inc holds each mended row as it must now ship.

#include <gtest/gtest.h>

#include <map>
#include <string>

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

// Words that marked those faults: none may come back in any text of the
// locale ("*" for every locale).
TEST(MendedTexts, FaultyWordsAreGone)
{
    struct Word {
        const char* locale;
        const char* word;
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
    };
    for (const std::string& locale : locales)
        for (const auto& e : shipped(locale))
            for (const Word& w : words)
                if (w.locale == std::string("*") || w.locale == locale) {
                    EXPECT_EQ(e.second.find(w.word), std::string::npos) << locale << " " << e.first << ": " << w.word;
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

} // namespace
