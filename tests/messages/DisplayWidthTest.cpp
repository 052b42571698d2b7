/*
 * Tests how many terminal columns a UTF-8 text takes and how help text is wrapped to 80 of them.
 * The width cases come first because the wrapping tests measure their results with displayWidth
 * too. The wrapping tests compare whole outputs, which fixes both where a line breaks and how far
 * the next one is indented.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "messages/DisplayWidth.h"

namespace {

// Widths add up by character: "（Web）" is 2 + 3 + 2 = 7, and a combining mark adds nothing to its
// letter. Bytes that form no valid character count one column each, so "cut " and two stray bytes
// give 4 + 2 = 6.
TEST(DisplayWidth, WideCharactersTakeTwoColumns)
{
    const struct {
        const char* text;
        size_t width;
    } cases[] = {
        {"", 0},
        {"--help", 6},
        {"Mise à niveau", 13},
        {"Установка", 9},
        {"インストール", 12},
        {"安裝類型：", 10},
        {"구성 요소", 9},
        {"（Web）", 7},
        {"e\xcc\x81", 1},     // e and a combining acute accent
        {"cut \xe3\x81", 6},  // a broken sequence: one column a byte
        // Overlong forms and surrogates are no characters: bytes again.
        {"\xc0\xa0", 2},
        {"\xe0\x80\xa0", 3},
        {"\xf0\x80\x80\xa0", 4},
        {"\xed\xa0\x80", 3},
        {"\xf4\x90\x80\x80", 4},
    };
    for (const auto& c : cases)
        EXPECT_EQ(displayWidth(c.text), c.width) << c.text;
}

// Every line of what wrapUsage gives, by display width.
size_t widest(const std::string& text)
{
    std::istringstream lines(text);
    size_t widest = 0;
    for (std::string line; std::getline(lines, line);)
        widest = std::max(widest, displayWidth(line));
    return widest;
}

TEST(WrapUsage, LongLinesGoOnUnderTheirDescription)
{
    // Descriptions start at column 25. The Spanish case fills its first line exactly: 25 + 55 = 80
    // still fits. In the Japanese case 26 characters reach 25 + 52 = 77; one more would fit at 79,
    // but the closing mark after it would end at 81, so both go down together.
    const std::string option(25, ' ');
    const struct {
        const char* what;
        std::string in;
        std::string out;
    } cases[] = {
        {"a line that fits stays", "    --debug              Enable debug output\n", "    --debug              Enable debug output\n"},
        {"a description on a line of its own",
         option + "Utilizar una fuente de paquetes adicional de uno de los tipos repodata y directory.",
         option + "Utilizar una fuente de paquetes adicional de uno de los\n" + option + "tipos repodata y directory."},
        {"a description beside its option",
         "    --proxy-host <hôte>  Nom de domaine ou adresse IP du serveur proxy. Utilisez cette option.",
         "    --proxy-host <hôte>  Nom de domaine ou adresse IP du serveur proxy. Utilisez\n" + option +
             "cette option."},
        {"prose keeps its own indentation",
         " The options for selecting the product, release and components are order-sensitive.",
         " The options for selecting the product, release and components are\n order-sensitive."},
        {"Japanese breaks between characters, never before a closing mark",
         option + "選択したバージョンのすべてのコンポーネントを削除します。インストールしたものを削除。",
         option + "選択したバージョンのすべてのコンポーネントを削除しま\n" + option +
             "す。インストールしたものを削除。"},
        {"Korean breaks at its blanks",
         "    --proxy-host <host>  프록시 서버의 도메인 이름 또는 IP 주소입니다. 프록시 서버나 방화벽을 통해",
         "    --proxy-host <host>  프록시 서버의 도메인 이름 또는 IP 주소입니다. 프록시\n" + option +
             "서버나 방화벽을 통해"},
    };
    for (const auto& c : cases) {
        const std::string out = wrapUsage(c.in, 80);
        EXPECT_EQ(out, c.out) << c.what;
        EXPECT_LE(widest(out), 80u) << c.what << "\n" << out;
    }
}

TEST(WrapUsage, ALongOptionsDescriptionGoesOnUnderTheOption)
{
    // The option takes 69 columns and its description starts at 71, too far right to indent under,
    // so the text goes on at the option's own indentation of 4. The blank after the backslash at
    // the end has to survive.
    const std::string option = "    --override-environment-of-the-operating-system-for-this-run <arg>";
    EXPECT_EQ(wrapUsage(option + "  Use the given environment instead of the one detected. \\ ", 80),
              option + "  Use the\n    given environment instead of the one detected. \\ ");
}

// An overlong blank is two bytes of a word, not a place to break.
TEST(WrapUsage, InvalidBytesStayAsTheyAre)
{
    const std::string option(25, ' ');
    // The literal is split after each \xa0 because the d that follows is a hex digit and would be
    // taken into the escape. The word is 3 + 2 + 2 + 3 + 7 = 17 columns wide, so after 25 + 40 + 1
    // it would end at 83 and has to move down whole.
    const std::string word = "Nom\xc0\xa0" "de\xe0\x80\xa0" "domaine";
    const std::string in = option + std::string(40, 'x') + " " + word + " " + std::string(20, 'y');
    EXPECT_EQ(option + std::string(40, 'x') + "\n" + option + word + " " + std::string(20, 'y'), wrapUsage(in, 80));
}

TEST(WrapUsage, AWordLongerThanTheLineStandsAlone)
{
    // The address is 98 columns wide. It is neither cut nor joined with its neighbours, so this
    // output has a line over 80 and is not checked with widest.
    const std::string url = "http://" + std::string(90, 'x') + "/";
    EXPECT_EQ(wrapUsage("  Example: " + url + " end", 80), "  Example:\n  " + url + "\n  end");
}

} // namespace
