/*
 * Tests the helpers that compare a translated catalog with the English one, then turns them on the
 * English catalogs. The first tests use small in-memory catalogs or a temporary file, so input and
 * expected result stand side by side. Later tests read the real English files from the source
 * tree: one compares them with the tables that the compiled loaders fill, the other looks for
 * repeated ids.
 */
#include <gtest/gtest.h>

#include <map>

#include "CatalogFile.h"
#include "common/Log.h"
#include "messages/Messages.h"
#include "support/TempDir.h"

namespace {

// The order matters: ReaderAgreesWithTheLoaders pairs kinds[k] with loaders[k].
const char* const kinds[] = {"general", "web", "errors"};

std::string englishPath(const std::string& kind)
{
    return std::string(TARVO_SOURCE_DIR) + "/messages/catalogs/en_US_" + kind + ".inc";
}

// Entries stay a list of pairs, not a map, so repeated ids and their order reach the function
// under test.
CatalogFile inMemory(std::vector<std::pair<std::string, std::string> > entries)
{
    CatalogFile f;
    f.path = "memory";
    f.entries = std::move(entries);
    return f;
}

std::string joined(const std::vector<std::string>& list)
{
    std::string s;
    for (const auto& x : list)
        s += x + "\n";
    return s;
}

TEST(CatalogCheck, PlaceholderKindsAndOrder)
{
    // A percent sign that starts none of %s, %.2f and %% is still reported, with a few characters
    // after it: "50% done" gives "% do". A stray one in a translation thus shows up as a
    // difference.
    struct Case {
        const char* text;
        std::vector<std::string> want;
    } cases[] = {
        {"no placeholder", {}},
        {"%s of %s", {"%s", "%s"}},
        {"%s: %.2f Mb.\n", {"%s", "%.2f"}},
        {"(#{selected} of #{total} selected)", {"#{selected}", "#{total}"}},
        {"100%% done", {}},
        {"50% done", {"% do"}},
        {"%d files", {"%d f"}},
        {"ends with %", {"%"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(placeholders(c.text), c.want) << c.text;
}

TEST(CatalogCheck, FindsWhatSeparatesATranslationFromEnglish)
{
    CatalogFile english = inMemory({{"a", "File %s: %s"}, {"b", "%.2f Mb"}, {"c", "plain"}});
    // The whole problem list is compared, so a row also proves that nothing else is reported, and
    // rewording a message means changing it here.
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string> > translated;
        std::vector<std::string> problems;
    } cases[] = {
        {"faithful", {{"a", "Datei %s: %s"}, {"b", "%.2f MB"}, {"c", "schlicht"}}, {}},
        {"missing id", {{"a", "Datei %s: %s"}, {"b", "%.2f MB"}}, {"missing id: c"}},
        {"extra id", {{"a", "%s %s"}, {"b", "%.2f"}, {"c", "x"}, {"d", "y"}}, {"id not in English: d"}},
        {"lost placeholder", {{"a", "Datei %s"}, {"b", "%.2f"}, {"c", "x"}},
         {"placeholders of a: %s where English has %s %s"}},
        {"other kind", {{"a", "%s %s"}, {"b", "%s MB"}, {"c", "x"}},
         {"placeholders of b: %s where English has %.2f"}},
        {"added placeholder", {{"a", "%s %s"}, {"b", "%.2f"}, {"c", "x %s"}},
         {"placeholders of c: %s where English has none"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(compareWithEnglish(english, inMemory(c.translated)), c.problems) << c.name;

    // Named placeholders may swap places, not disappear.
    CatalogFile hint = inMemory({{"h", "(#{selected} of #{total} selected)"}});
    EXPECT_TRUE(compareWithEnglish(hint, inMemory({{"h", "(#{total} / #{selected})"}})).empty());
    EXPECT_EQ(compareWithEnglish(hint, inMemory({{"h", "(#{total})"}})).size(), 1u);

    // The kinds must also keep their order.
    CatalogFile mixed = inMemory({{"x", "%s needs %.2f Mb"}});
    // Both placeholders are present but swapped, which counts as one problem because values fill
    // them by position.
    EXPECT_EQ(compareWithEnglish(mixed, inMemory({{"x", "%.2f Mb for %s"}})).size(), 1u);
}

TEST(CatalogCheck, DuplicatesAreNamedOnce)
{
    // Id a stands three times and b twice, yet each is listed once.
    CatalogFile f = inMemory({{"a", "1"}, {"b", "2"}, {"a", "3"}, {"a", "4"}, {"c", "5"}, {"b", "6"}});
    EXPECT_EQ(duplicateIds(f), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(duplicateIds(inMemory({{"a", "1"}, {"b", "2"}})).empty());
}

TEST(CatalogCheck, ReaderDecodesLiteralsAndRejectsOtherLines)
{
    TempDir dir;
    // Escapes are doubled so that the file itself holds them: \\n reaches it as a backslash and an
    // n. The blank line is neither entry nor error; the last three lines are the three errors.
    std::string path = dir.write("cat.inc",
                                 "{\"a\", \"two\\nlines\"},\n"
                                 "\n"
                                 "{\"b\", \"say \\\"hi\\\" to a\\\\nscript\"},\n"
                                 "{\"c\", \"caf\xc3\xa9 \\xc3\\xa9\"},\n"
                                 "{\"d\", \"\"},\n"
                                 "// a comment is not data\n"
                                 "{\"e\", \"unterminated},\n"
                                 "{\"f\" \"no comma\"},\n");
    CatalogFile f = readCatalogFile(path);
    ASSERT_EQ(f.entries.size(), 4u);
    EXPECT_EQ(f.entries[0].second, "two\nlines");
    // The file has two backslashes before the n, which decode to one backslash and a letter, not
    // to a line feed.
    EXPECT_EQ(f.entries[1].second, "say \"hi\" to a\\nscript");
    EXPECT_EQ(f.entries[2].second, "caf\xc3\xa9 \xc3\xa9");
    EXPECT_EQ(f.entries[3].second, "");
    EXPECT_EQ(f.errors.size(), 3u) << joined(f.errors);
    EXPECT_FALSE(readCatalogFile(dir / "absent.inc").errors.empty());
}

// The reader must see the files exactly as the compiler does, or the checks
// below would judge something else than what the program shows.
TEST(CatalogCheck, ReaderAgreesWithTheLoaders)
{
    typedef void (*loader_t)(Messages::messages_rep::table_t&);
    loader_t loaders[] = {&Messages::messages_rep::load_en_US_general, &Messages::messages_rep::load_en_US_web,
                          &Messages::messages_rep::load_en_US_errors};
    for (int k = 0; k < 3; ++k) {
        Messages::messages_rep::table_t loaded;
        loaders[k](loaded);
        CatalogFile f = readCatalogFile(englishPath(kinds[k]));
        EXPECT_TRUE(f.errors.empty()) << joined(f.errors);
        // Building a map from a range keeps the first entry of a repeated id, hence the
        // assignments that follow.
        std::map<std::string, std::string> read(f.entries.begin(), f.entries.end());
        for (const auto& e : f.entries)
            read[e.first] = e.second; // the last entry of an id wins, as in the loader
        // Compared before the lookups below, since read[] inserts an empty text for an id it
        // lacks.
        EXPECT_EQ(read.size(), loaded.size()) << kinds[k];
        for (const auto& e : loaded)
            EXPECT_EQ(read[e.first], e.second) << e.first;
    }
}

TEST(CatalogCheck, EnglishCatalogsHaveUniqueIds)
{
    for (const char* kind : kinds) {
        CatalogFile f = readCatalogFile(englishPath(kind));
        // Without this, an unreadable file would pass as a catalog with no duplicates.
        EXPECT_TRUE(f.errors.empty()) << joined(f.errors);
        // The error catalog enters err_empty_version twice on purpose: the
        // later text is the one that stays.
        std::vector<std::string> allowed;
        if (std::string(kind) == "errors")
            allowed.push_back("err_empty_version");
        // An exact match, so the test also fails if the allowed id stops being repeated.
        EXPECT_EQ(duplicateIds(f), allowed) << kind;
    }
}

} // namespace
