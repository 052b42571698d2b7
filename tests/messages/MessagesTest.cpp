/*
 * Checks how Messages picks a locale, looks up texts and behaves across threads, judging by the
 * returned texts and by what lands in the log. Messages objects share one current locale, so a
 * test may set it through m and read it through a temporary or through another thread's object.
 * The fixture therefore resets Messages and Log before and after each test. Tests that count
 * warnings read the text gathered in Log::pending, which keeps growing until the next
 * Log::reset().
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "common/Log.h"
#include "common/error.h"
#include "messages/Messages.h"

namespace {

class MessagesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The level is set after the reset, and tests that clear the log midway repeat both steps
        // in this order.
        Log::reset();
        Log::stderr_level = -1;
        Messages::reset();
    }
    void TearDown() override
    {
        Messages::reset();
        Log::reset();
    }
    std::string logged() { return Log::pending.str(); }
    Messages m;
};

// Counts overlapping matches too, since the search resumes one character after each hit: "aa"
// occurs twice in "aaa".
int count(const std::string& text, const std::string& what)
{
    int n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
        ++n;
    return n;
}

TEST_F(MessagesTest, EnvironmentWithoutLocaleIsEnglish)
{
    // The cast gives the list a single element type; a bare nullptr beside string literals would
    // not compile.
    for (const char* lang : {static_cast<const char*>(nullptr), "C", "POSIX"}) {
        // Each pass must consult the environment afresh, not the locale settled by the pass
        // before. LC_ALL and LC_MESSAGES are removed because they take precedence over LANG.
        Messages::reset();
        Log::reset();
        Log::stderr_level = -1;
        ::unsetenv("LC_ALL");
        ::unsetenv("LC_MESSAGES");
        if (lang)
            ::setenv("LANG", lang, 1);
        else
            ::unsetenv("LANG");
        EXPECT_EQ(m.getLocale(), "en_US") << (lang ? lang : "unset");
        EXPECT_EQ(count(logged(), "Warning"), 0) << logged();
        EXPECT_NE(logged().find("Environment locale name is 'C'"), std::string::npos) << logged();
    }
    ::unsetenv("LANG");
}

TEST_F(MessagesTest, SetLocaleNormalisesTheName)
{
    // The logged name already has its suffix but not yet its underscore: "pt-BR" is logged as
    // "pt-BR.UTF-8" and becomes "pt_BR.UTF-8". A name with a dot gets no suffix, and neither does
    // an empty one. The fallback reads plain "en_US", while English that was asked for reads
    // "en_US.UTF-8".
    struct Case {
        const char* given;
        const char* logged;
        const char* locale;
        bool unsupported;
    } cases[] = {
        {"de_DE", "de_DE.UTF-8", "de_DE.UTF-8", false},
        {"pt-BR", "pt-BR.UTF-8", "pt_BR.UTF-8", false},
        {"de-DE.UTF-8", "de-DE.UTF-8", "de_DE.UTF-8", false},
        {"en_US", "en_US.UTF-8", "en_US.UTF-8", false},
        {"C", "C.UTF-8", "en_US", true},
        {"nl_NL.UTF8", "nl_NL.UTF8", "en_US", true},
        {"de_DE.utf8", "de_DE.utf8", "en_US", true},
        {"", "", "en_US", true},
    };
    for (const Case& c : cases) {
        Log::reset();
        Log::stderr_level = -1;
        m.setLocale(c.given);
        EXPECT_EQ(m.getLocale(), c.locale) << c.given;
        // The newline pins the end of the name, so a longer name or an unwanted suffix does not
        // match.
        EXPECT_NE(logged().find(std::string("Messages::setLocale: try to create object for locale: ") +
                                c.logged + "\n"),
                  std::string::npos)
            << logged();
        bool warned = logged().find(std::string("Warning: Locale ") +
                                    (c.unsupported ? c.logged : "") +
                                    " is not supported, used en_US.") != std::string::npos;
        EXPECT_EQ(warned, c.unsupported) << c.given << ": " << logged();
        if (c.unsupported) {
            EXPECT_NE(logged().find("Supported non-english locales are: en_US.UTF-8 de_DE.UTF-8"),
                      std::string::npos);
        }
    }
}

TEST_F(MessagesTest, MissingIdIsMarkedAndWarnedOncePerTable)
{
    m.setLocale("en_US");
    // Held as a reference across the failed lookups below, then compared with the copy to show
    // that its text did not move or change.
    const std::string& kept = m.getMessage("error_supp_need");
    std::string keptCopy = kept;
    EXPECT_EQ(m.getMessage("no_such_id_xyz"), "no_such_id_xyz_(non_localized)");
    EXPECT_EQ(m.getMessage("no_such_id_xyz"), "no_such_id_xyz_(non_localized)");
    EXPECT_EQ(count(logged(), "Warning: unlocalized key no_such_id_xyz"), 1);
    EXPECT_EQ(kept, keptCopy) << "references survive inserts";
    // Choosing the same locale again starts a new table, so the id warns once more; the log was
    // not cleared, hence a total of 2.
    m.setLocale("en_US");
    m.getMessage("no_such_id_xyz");
    EXPECT_EQ(count(logged(), "Warning: unlocalized key no_such_id_xyz"), 2);
}

TEST_F(MessagesTest, OverridesAndEmptyTexts)
{
    m.setLocale("en_US");
    Log::reset();
    Log::stderr_level = -1;
    // The expected text comes from the errors loader alone, so a lookup that preferred another
    // text for this id would fail.
    Messages::messages_rep::table_t errors;
    Messages::messages_rep::load_en_US_errors(errors);
    ASSERT_TRUE(errors.count("err_rc_param"));
    EXPECT_EQ(m.getMessage("err_rc_param"), errors["err_rc_param"]);
    // An empty text counts as found: it comes back unmarked and without a warning.
    EXPECT_EQ(m.getMessage("error_rep_none"), "");
    EXPECT_EQ(count(logged(), "Warning"), 0);
}

TEST_F(MessagesTest, NullIdIsAnInternalError)
{
    // FAIL() is reached only if the call returns; an exception of another type passes the handler
    // and fails the test as well.
    try {
        m.getMessage(nullptr);
        FAIL() << "no error";
    } catch (const error& e) {
        EXPECT_EQ(e.e_class, 3);
    }
}

TEST_F(MessagesTest, LanguageList)
{
    auto langs = Messages::getLanguages();
    // Must stop the test on a mismatch, because front(), back() and index 9 below rely on the
    // size.
    ASSERT_EQ(langs.size(), 13u);
    EXPECT_EQ(langs.front(), std::make_pair(std::string("en_US"), std::string("English")));
    EXPECT_EQ(langs.back(), std::make_pair(std::string("ko_KR"), std::string("Korean")));
    EXPECT_EQ(langs[9].second, "Chinese TW");
    // Every code names a supported locale once ".UTF-8" is added.
    for (const auto& l : langs) {
        Log::reset();
        Log::stderr_level = -1;
        m.setLocale(l.first);
        EXPECT_EQ(m.getLocale(), l.first + ".UTF-8");
    }
}

TEST_F(MessagesTest, ConcurrentMissingLookupsAreSafe)
{
    m.setLocale("en_US");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            Messages local;
            for (int i = 0; i < 200; ++i) {
                // As 7 and 50 share no factor, each thread meets all 50 ids, four times in 200
                // rounds. Thread 0 starts with 0, 7, 14 and thread 1 with 1, 8, 15, so the threads
                // compete for the same missing ids.
                std::string id = "missing_" + std::to_string((i * 7 + t) % 50);
                EXPECT_EQ(local.getMessage(id.c_str()), id + "_(non_localized)");
            }
        });
    for (auto& th : threads)
        th.join();
}

// The web server's pages read texts on one thread while another one
// switches the language: what was handed out stays valid and whole.
TEST_F(MessagesTest, TextsHandedOutOutliveALanguageSwitchOnAnotherThread)
{
    m.setLocale("de_DE");
    const std::string german = Messages::messages_rep("de_DE.UTF-8").getMessage("web_login");
    const std::string french = Messages::messages_rep("fr_FR.UTF-8").getMessage("web_login");
    // Were the two texts equal, the reads below could not tell one language from the other.
    ASSERT_NE(german, french);
    const std::string& kept = m.getMessage("web_login");
    std::atomic<bool> done{false};
    std::thread switcher([&done] {
        Messages other;
        // The last round, i = 199, is odd and selects de_DE, which the final getLocale() check
        // depends on.
        for (int i = 0; i < 200; ++i)
            other.setLocale(i % 2 ? "de_DE" : "fr_FR");
        done = true;
    });
    int seen = 0;
    // Reads at least once even if the switcher finishes before this loop starts.
    while (!done || seen == 0) {
        // The temporary object is gone after this statement, so the text must not depend on its
        // lifetime.
        const std::string& text = Messages().getMessage("web_login");
        std::string copy = text;
        // Not an ASSERT: returning early would destroy a thread that is still joinable and end the
        // program.
        EXPECT_TRUE(copy == german || copy == french) << copy;
        ++seen;
    }
    switcher.join();
    EXPECT_EQ(german, kept) << "a text handed out before the switches";
    EXPECT_EQ("de_DE.UTF-8", m.getLocale()) << "the last switch counts";
}

// A login form names whatever language its sender likes: made-up names
// all read the one English table, however many come.
TEST_F(MessagesTest, MadeUpLocaleNamesShareOneTable)
{
    m.setLocale("no_SUCH");
    // Addresses are compared instead of texts, as equal texts could still come from separate
    // tables.
    const std::string* first = &m.getMessage("web_login");
    for (int i = 0; i < 500; ++i) {
        Messages::ThreadLocale made("xx_" + std::to_string(i));
        EXPECT_EQ(first, &m.getMessage("web_login")) << i;
        EXPECT_EQ("en_US", m.getLocale());
    }
    m.setLocale("yy_ZZ");
    EXPECT_EQ(first, &m.getMessage("web_login"));
    m.setLocale("de_DE");
    // A real locale has to give another address, which shows that the comparison can fail.
    EXPECT_NE(first, &m.getMessage("web_login"));
}

// One thread's page in another language leaves everybody else's alone.
TEST_F(MessagesTest, AThreadLocaleIsThatThreadsOnly)
{
    m.setLocale("en_US");
    const std::string english = m.getMessage("web_login");
    const std::string german = Messages::messages_rep("de_DE.UTF-8").getMessage("web_login");
    ASSERT_NE(english, german);
    {
        Messages::ThreadLocale chosen("de-DE");
        EXPECT_EQ(german, m.getMessage("web_login"));
        EXPECT_EQ("de_DE.UTF-8", m.getLocale());
        std::string elsewhere;
        // Started while the German choice is in force, yet the new thread does not inherit it. The
        // join makes the result ready to read.
        std::thread([&elsewhere] { elsewhere = Messages().getLocale(); }).join();
        EXPECT_EQ("en_US.UTF-8", elsewhere);
    }
    // Leaving the block ended the thread's own choice, so the shared locale applies again.
    EXPECT_EQ(english, m.getMessage("web_login"));
    EXPECT_EQ("en_US.UTF-8", m.getLocale());
}

} // namespace
