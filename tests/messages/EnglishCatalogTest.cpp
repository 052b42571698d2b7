/*
 * Checks the English message texts from two sides: as the data files hold them, read with
 * readCatalogFile, and as Messages returns them once the locale is set. The fixture resets the log
 * and the messages around each test, since both keep state outside the test object. The catalog
 * tests hold the files against a list of ids, pin texts word for word and check the edges of
 * joined pieces. The help tests put the usage texts together and check their layout and the order
 * of the options.
 */
#include <gtest/gtest.h>

#include <boost/format.hpp>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "CatalogFile.h"
#include "common/Log.h"
#include "messages/Messages.h"

namespace {

class EnglishCatalogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The log is reset again after setLocale, so what a test later finds in logged() dates
        // from after the locale was set. stderr_level is assigned anew after each reset.
        Log::reset();
        Log::stderr_level = -1;
        Messages::reset();
        m.setLocale("en_US");
        Log::reset();
        Log::stderr_level = -1;
    }
    void TearDown() override
    {
        Messages::reset();
        Log::reset();
    }
    // To be called after the lookups of a test, so that a warning raised on the way is already in
    // it.
    std::string logged() { return Log::pending.str(); }
    Messages m;
};

std::string englishPath(const std::string& kind)
{
    // The kind picks the file: "web" gives messages/catalogs/en_US_web.inc under the source
    // directory.
    return std::string(TARVO_SOURCE_DIR) + "/messages/catalogs/en_US_" + kind + ".inc";
}

// An id entered twice keeps its last text. Read errors are not passed on: an unreadable file gives
// an empty map, which shows up in EveryListedIdIsThereWithItsPlaceholders as missing ids.
std::map<std::string, std::string> englishTexts(const std::string& kind)
{
    std::map<std::string, std::string> texts;
    for (const auto& e : readCatalogFile(englishPath(kind)).entries)
        texts[e.first] = e.second;
    return texts;
}

// One line of the id list, split at blanks: the catalog kind, the id, then the placeholders in the
// order of the text, as in "errors err_rename %s %s %s".
struct ListedId {
    std::string kind;
    std::string id;
    std::vector<std::string> placeholders;
};

std::vector<ListedId> listedIds()
{
    // A file that cannot be opened gives an empty list and no error of its own; the fixed counts
    // in the test that uses it then fail.
    std::ifstream in(std::string(TARVO_TEST_DATA) + "/message_ids.txt");
    std::vector<ListedId> list;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream words(line);
        ListedId l;
        words >> l.kind >> l.id;
        std::string p;
        while (words >> p)
            l.placeholders.push_back(p);
        list.push_back(l);
    }
    return list;
}

std::string formatted(const std::string& text, const std::vector<std::string>& kinds)
{
    // By default boost::format throws on a malformed directive, on one value too many, and in
    // str() on one too few. Filling the text with the listed kinds therefore tests its number of
    // directives as well.
    boost::format f(text);
    for (const auto& k : kinds) {
        if (k == "%.2f")
            f % 12.5;
        else if (k == "%s")
            f % "X";
        // "#{...}" markers are filled by the page script, not here.
    }
    return f.str();
}

TEST_F(EnglishCatalogTest, EveryListedIdIsThereWithItsPlaceholders)
{
    std::vector<ListedId> list = listedIds();
    std::map<std::string, size_t> counts;
    std::map<std::string, std::set<std::string> > listed;
    for (const ListedId& l : list) {
        // Counts lines, while the set beside it holds each id once.
        ++counts[l.kind];
        listed[l.kind].insert(l.id);
    }
    // Adding or removing a message means changing the id list and the number here. The counts also
    // catch a list that was not found or was cut short.
    EXPECT_EQ(counts["general"], 285u);
    EXPECT_EQ(counts["web"], 158u);
    EXPECT_EQ(counts["errors"], 354u);

    std::map<std::string, std::map<std::string, std::string> > catalogs;
    // The two directions are checked apart: this loop finds ids in a catalog that the list lacks,
    // the next one finds listed ids that the catalog lacks.
    for (const char* kind : {"general", "web", "errors"}) {
        catalogs[kind] = englishTexts(kind);
        for (const auto& e : catalogs[kind])
            EXPECT_TRUE(listed[kind].count(e.first)) << kind << " holds an unlisted id " << e.first;
    }
    for (const ListedId& l : list) {
        auto it = catalogs[l.kind].find(l.id);
        if (it == catalogs[l.kind].end()) {
            ADD_FAILURE() << l.id << " is missing from the " << l.kind << " catalog";
            continue;
        }
        // The vectors are compared as they stand, so the order counts for the "#{...}" markers
        // too, unlike in compareWithEnglish.
        EXPECT_EQ(placeholders(it->second), l.placeholders) << l.id;
        // What callers do with the text: fill it with exactly that many values.
        EXPECT_NO_THROW(formatted(it->second, l.placeholders)) << l.id;
        // And the table the program builds knows it without a warning.
        EXPECT_NE(m.getMessage(l.id.c_str()), l.id + "_(non_localized)");
    }
    EXPECT_EQ(logged().find("unlocalized"), std::string::npos) << logged();
}

TEST_F(EnglishCatalogTest, TextsArePlainText)
{
    for (const char* kind : {"general", "web", "errors"})
        for (const auto& e : englishTexts(kind))
            for (unsigned char c : e.second)
                EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7f)) << e.first << " holds byte " << int(c);
}

// Texts that other parts of the program print, compare or document word for
// word; a change here breaks them.
TEST_F(EnglishCatalogTest, TextsOtherPartsRelyOn)
{
    // The texts are looked up through Messages and not in the files, so they show the result after
    // the catalogs are merged: err_rc_param has the error catalog's wording. Blanks at the ends
    // belong to the texts. In web_iup_cancel_confirm the break is a backslash and an n, two
    // characters, not a newline.
    struct Row {
        const char* id;
        const char* text;
    } rows[] = {
        {"Quillomat", "Tarvo Installer"},
        {"web_caption", "Tarvo Installer"},
        {"progress_stage_init", "Tarvo Installer was started"},
        {"progress_stage_prep", "Preparing the system"},
        {"progress_stage_resolv", "Resolving package"},
        {"progress_stage_download", "Downloading packages"},
        {"install_start", "Applying changes to the system"},
        {"error_sys_stable", "Not all packages were installed."},
        {"error_sys_unsure", "Warning! Not all packages were installed.\nPlease check if your system services are operable."},
        {"error_sys_broken", "Attention! Your software might be inoperable."},
        {"error_rep_none", ""},
        {"error_rep_again", "Please try installing packages again later."},
        {"error_supp_none", "Please resolve this issue and try installing the packages again."},
        {"error_supp_maybe", "Please resolve this issue and try installing the packages again.\nIf you cannot resolve the "
                             "issue on your own, contact product technical support for assistance."},
        {"error_supp_need", "Please, contact product technical support."},
        {"status_not_locked", "Tarvo Installer is not running."},
        {"status_locked_by_another", "Update operation was locked by another update process."},
        {"status_daemon_launched", "Tarvo Installer daemon launched."},
        {"status_busy", "Another instance of Tarvo Installer is already running."},
        {"err_not_root", "Tarvo Installer should be executed with root privileges."},
        {"err_lock_locked", "Tarvo Installer is already running."},
        {"err_lock_get", "Failed to lock the file &lt;file name&gt; due to system error."},
        {"err_lock_file", "Failed to lock the file %s due to system error: %s"},
        {"err_lock_failed", "Unable to lock the file %s: %s"},
        {"err_unlock_failed", "Unable to unlock the file %s: %s"},
        {"err_lock_test", "Unable to check whether the file %s is locked: %s"},
        {"err_chk_exclusive", "Failed to check whether Tarvo Installer is already running."},
        {"user_canceled", "Interrupted by user"},
        {"err_stopped_by_user", "The installation was stopped by a user's request. "},
        {"err_examine_stopped", "\n Resolve all found issues and run Tarvo Installer again."},
        {"err_rc_param", "Unknown parameter in rc file: "},
        {"err_empty_version", "Version is not specified. Error in Version.cpp, line 91."},
        {"err_exec_cmd_not_found", "Failed to execute an external command %s: command not found"},
        {"err_rename", "Unable to rename the file %s to %s: %s"},
        {"download_file", "File downloading "},
        {"download_completed", "completed."},
        {"download_done", "was finished."},
        {"check_system_packages", "Checking for installed packages... "},
        {"yesno_bottom", "Y) Yes;  N) No\nType Y for yes, or N for No: "},
        {"strong_yesno_bottom", "Type either Yes or No: \n"},
        {"hello_page_bottom", "N) Next page;  Q) Cancel installing\nSelect an action [N]: "},
        {"webinterface_exit_by_timeout", " Tarvo Installer was closed because of a long period of inactivity."},
        {"goto_webinterface_url", "\nWeb interface is now started.\n  Please visit %s in your browser.\n\n"},
        {"web_continue", "Continue"},
        {"web_back", "Back"},
        {"web_iup_cancel_confirm", "Product installation was not finished.\\nCancel anyway?"},
        {"web_components_group_hint_selected", "(#{selected} of #{total} selected)"},
        {"web_err_pl_responce_no_root", "Bad response from backend: no root element."},
        {"web_products_installed_success",
         "All operations with products and components have been successfully completed."},
    };
    for (const Row& r : rows)
        EXPECT_EQ(m.getMessage(r.id), r.text) << r.id;
    EXPECT_EQ(logged().find("Warning"), std::string::npos) << logged();
}

TEST_F(EnglishCatalogTest, LaterCatalogsWinForSharedIds)
{
    // Each catalog is loaded into a table of its own, because the merged one shows a single text
    // per id and could not tell which catalog it came from.
    Messages::messages_rep::table_t general, errors;
    Messages::messages_rep::load_en_US_general(general);
    Messages::messages_rep::load_en_US_errors(errors);
    const char* generalText = "Warning! There is an unknown parameter in Tarvo Installer's rc configuration file:\n";
    EXPECT_EQ(general["err_rc_param"], generalText);
    EXPECT_EQ(errors["err_rc_param"], "Unknown parameter in rc file: ");
    EXPECT_EQ(m.getMessage("err_rc_param"), "Unknown parameter in rc file: ");

    // The error catalog enters err_empty_version twice; the second stays.
    CatalogFile file = readCatalogFile(englishPath("errors"));
    std::vector<std::string> texts;
    for (const auto& e : file.entries)
        if (e.first == "err_empty_version")
            texts.push_back(e.second);
    // This has to stop the test, as the lines below index both texts.
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_NE(texts[0].find("line 51"), std::string::npos);
    EXPECT_EQ(errors["err_empty_version"], texts[1]);

    // No other id is shared between the three catalogs.
    std::map<std::string, int> kinds;
    // englishTexts holds an id once per file, so each catalog adds at most 1. err_empty_version,
    // entered twice in one file, still counts 1, while err_rc_param reaches 2 and is left out
    // below.
    for (const char* kind : {"general", "web", "errors"})
        for (const auto& e : englishTexts(kind))
            ++kinds[e.first];
    for (const auto& k : kinds) {
        if (k.first != "err_rc_param") {
            EXPECT_EQ(k.second, 1) << k.first;
        }
    }
}

TEST_F(EnglishCatalogTest, FilledTexts)
{
    // The values are chosen to show the two decimals: 1536.0 is padded to 1536.00, and 2.346 below
    // is rounded to 2.35.
    EXPECT_EQ((boost::format(m.getMessage("diskspace_page_total_required")) % 1536.0 % 512.5).str(),
              "Total required: 1536.00 Mb, available 512.50 Mb.\n");
    EXPECT_EQ((boost::format(m.getMessage("diskspace_page_dir_required")) % "/usr" % 2.346).str(),
              "/usr: 2.35 Mb.\n");
    // boost::format writes a value of any streamable type, so plain integers can fill the text.
    EXPECT_EQ((boost::format(m.getMessage("components_page_num_selected")) % 3 % 7).str(),
              "3 of 7 components selected");
    std::string page = (boost::format(m.getMessage("web_releases_no_avail")) % "Debian 12 x86_64").str();
    // The blanks inside the parentheses are part of the text around the placeholder.
    EXPECT_NE(page.find("( Debian 12 x86_64 )"), std::string::npos) << page;
    EXPECT_NE(page.find("<a href=\"preferences.html\">"), std::string::npos) << page;
    EXPECT_EQ((boost::format(m.getMessage("err_rename")) % "a" % "b" % "busy").str(),
              "Unable to rename the file a to b: busy");
}

// Pieces that callers join with names, numbers or links, and texts placed in
// single-quoted script strings.
TEST_F(EnglishCatalogTest, EdgesOfJoinedPieces)
{
    // Both flags are checked either way: a false one fails when a blank appears at that edge, just
    // as a true one fails when it is lost. A newline at the edge does not count as a blank.
    struct Row {
        const char* id;
        bool leadingBlank;
        bool trailingBlank;
    } rows[] = {
        {"download_file", false, true},
        {"install_remove", false, true},
        {"install_install_package", false, true},
        {"proxy_proxy_host", true, true},
        {"proxy_auth", true, true},
        {"releases_upgrade_request1", false, true},
        {"releases_upgrade_request2", true, false},
        {"webinterface_exit_by_timeout", true, false},
        {"components_page_hdr1", false, true},
        {"packages_page_body1", false, true},
        {"packages_page_body2", true, false},
        {"options_page_body1", true, false},
        {"err_get_free_space", false, true},
        {"err_self_upgrade_failed", false, true},
        {"read_dir_pkglist", false, true},
        {"web_mirror_url", false, true},
        {"web_local_path", false, true},
        {"web_required_preferences", true, false},
        {"web_works_better", true, true},
        {"web_instead_of", false, true},
        {"web_install_product_legend1", false, true},
        {"web_selfupgrade_autorefresh1", false, true},
    };
    for (const Row& r : rows) {
        const std::string& t = m.getMessage(r.id);
        // front() and back() are undefined on an empty string, so an empty text must end the test
        // here.
        ASSERT_FALSE(t.empty()) << r.id;
        EXPECT_EQ(t.front() == ' ', r.leadingBlank) << r.id;
        EXPECT_EQ(t.back() == ' ', r.trailingBlank) << r.id;
    }
    for (const char* id : {"web_iup_cancel_confirm", "web_ac_cancel_confirm", "web_uc_cancel_confirm",
                           "web_install_cancel_confirm"}) {
        const std::string& t = m.getMessage(id);
        // The script string needs the two characters backslash and n, which the script turns into
        // a line break itself. A real newline or a single quote in the text would break a
        // single-quoted string.
        EXPECT_NE(t.find("\\n"), std::string::npos) << id;
        EXPECT_EQ(t.find('\n'), std::string::npos) << id;
        EXPECT_EQ(t.find('\''), std::string::npos) << id;
    }
    // The opposite case: this text holds a real newline.
    EXPECT_NE(m.getMessage("web_products_allready_installed").find('\n'), std::string::npos);
}

// The help: usage10, usage20 and usage30 printed back to back.
class HelpText : public EnglishCatalogTest {
protected:
    std::vector<std::string> lines(const std::string& text)
    {
        std::vector<std::string> out;
        std::istringstream in(text);
        std::string line;
        // getline keeps empty lines as empty strings, which LayoutRules needs to see where a block
        // ends. A newline at the very end adds no further line.
        while (std::getline(in, line))
            out.push_back(line);
        return out;
    }
    std::string help()
    {
        // usage40, the FreeBSD part, is not included; EveryOptionOnceInOrder checks it separately.
        return m.getMessage("usage10") + m.getMessage("usage20") + m.getMessage("usage30");
    }
};

bool isOptionLine(const std::string& line)
{
    // For an empty or all-blank line this is npos; the indent test then fails first and compare,
    // which would throw on such a position, is not reached. Lines indented by 3, like those of the
    // selection order rule, are no option lines.
    size_t indent = line.find_first_not_of(' ');
    return (indent == 2 || indent == 4) && line.compare(indent, 2, "--") == 0;
}

TEST_F(HelpText, LayoutRules)
{
    std::vector<std::string> l = lines(help());
    // Guards l[0] and l[1] here. As the loop below starts at 2, l[i - 1] always exists there.
    ASSERT_GT(l.size(), 2u);
    EXPECT_EQ(l[0], "Usage: quintarel_installer [OPTIONS]");
    EXPECT_EQ(l[1], "");
    // The three parts are joined without anything between them, so the later two have to open
    // directly with an option line.
    EXPECT_EQ(m.getMessage("usage20").compare(0, 6, "    --"), 0);
    EXPECT_EQ(m.getMessage("usage30").compare(0, 6, "    --"), 0);

    const std::string col(25, ' ');
    bool inExamples = false;
    int optionLines = 0, twoBlankOptions = 0;
    // The order of the checks matters. Example lines are taken out first, since one that is
    // indented by 4 and starts with "--" would otherwise pass for an option line. Then come
    // description lines, option lines, and last the headings and other prose. An empty line ends a
    // block of examples.
    for (size_t i = 2; i < l.size(); ++i) {
        const std::string& s = l[i];
        if (s.empty()) {
            inExamples = false;
            continue;
        }
        if (s == "  Examples:" || s == "  Example:") {
            inExamples = true;
            continue;
        }
        if (inExamples) {
            EXPECT_EQ(s.compare(0, 4, "    "), 0) << s;
            continue;
        }
        if (s.compare(0, col.size(), col) == 0) {
            // A description line under an option.
            EXPECT_NE(s[25], ' ') << s;
            EXPECT_LE(s.size(), 80u) << s;
            continue;
        }
        if (isOptionLine(s)) {
            ++optionLines;
            if (s.find_first_not_of(' ') == 2)
                ++twoBlankOptions;
            // A new option may follow an empty line, another option or a heading ending in a
            // colon, but not directly a description. --disable-feedback is the one exception.
            EXPECT_TRUE(l[i - 1].empty() || isOptionLine(l[i - 1]) || l[i - 1].back() == ':' ||
                        l[i].find("--disable-feedback") != std::string::npos)
                << "no empty line before " << s;
            // Two blanks alone do not mark a description, because "--set-option  <setting_name>"
            // has them before its argument. The description must also start exactly at 25 with
            // blanks at 23 and 24, so the longest option line that can share its line is 23
            // characters, indentation included.
            size_t gap = s.find("  ", s.find_first_not_of(' '));
            if (s.size() > 25 && s.compare(23, 2, "  ") == 0 && s[25] != ' ' && gap <= 23) {
                // Description on the option's own line, in its column.
                EXPECT_LE(s.size(), 80u) << s;
            } else {
                // The option line holds the option (and argument) alone.
                EXPECT_TRUE(s.size() > 23 || s.find("--usage,") != std::string::npos) << s;
                // Stops the test when the option line is the last line, as the next check reads
                // the one after it.
                ASSERT_LT(i + 1, l.size());
                EXPECT_TRUE(l[i + 1].compare(0, 25, col) == 0 || isOptionLine(l[i + 1])) << s;
            }
            continue;
        }
        // Headings and the order rule of the selection options.
        EXPECT_EQ(s[0], ' ') << s;
    }
    EXPECT_EQ(twoBlankOptions, 3);
    // A lower bound, so that a change of indentation that makes isOptionLine miss most lines does
    // not let the checks above pass unused.
    EXPECT_GT(optionLines, 50);

    const char* headings[] = {
        " Product and operating system updates source:",
        " Proxy server options:",
        " Select a product version:",
        " Options for selecting components:",
        " Installer options:",
        " Use the following options for selecting and installing packages,\n and setting up mirrors:",
        " Options for interaction with other software:",
        " Override operating system detection results:",
        " Interactive user interface options:",
        " Feedback control options:",
        " General options:",
    };
    // Searched as one string and not by line, because one of the headings spans two lines.
    std::string h = help();
    size_t pos = 0;
    for (const char* heading : headings) {
        size_t at = h.find(std::string("\n") + heading + "\n", pos);
        EXPECT_NE(at, std::string::npos) << heading;
        // Moving on past each match makes the order of the headings count. The newline that ends a
        // heading stays within the next search, so one that follows directly is still found. A
        // missing heading leaves pos alone, and the rest are still checked.
        if (at != std::string::npos)
            pos = at + 1;
    }
    // The blank between the backslash and the newline is part of the expected text.
    EXPECT_NE(h.find("\n   [ --select-product-id <PROD_ID> ] \\ \n   --select-release-(id|latest|current) \\ \n"
                     "   --install-component or --install-everything or --upgrade-installed-components\n"),
              std::string::npos);
    EXPECT_NE(h.find("\n    --set-option  <setting_name>=<setting_value>\n"), std::string::npos);
    EXPECT_NE(h.find("\n    --usage,\n    --help "), std::string::npos);
}

TEST_F(HelpText, EveryOptionOnceInOrder)
{
    const char* options[] = {
        "--source", "--disable-tarvo-sys-updates", "--add-source", "--show-additional-source-types",
        "--show-additional-sources", "--proxy-host", "--proxy-port", "--proxy-user", "--proxy-password",
        "--select-product-id", "--select-release-id", "--select-release-latest", "--select-release-current",
        "--tier", "--all-versions", "--installation-type", "--install-component", "--remove-component",
        "--install-everything", "--remove-everything", "--upgrade-installed-components",
        "--disable-major-updates", "--allow-kernel-install", "--install-system-only", "--no-space-check",
        "--skip-components-check", "--set-option", "--download-retry-count", "--show-releases",
        "--show-all-releases", "--show-os-list", "--show-installation-types", "--show-components",
        "--show-options", "--show-packages", "--mirror-os", "--reinstall-patch", "--enable-xml-output",
        "--query-status", "--check-updates", "--no-daemon", "--web-interface", "--ssl-cert", "--without-ssl",
        "--override-os-name", "--override-os-vendor", "--override-os-version", "--override-os-arch",
        "--override-environment", "--no-clear", "--enable-feedback", "--disable-feedback", "--target",
        "--notify-email", "--truncate-log", "--separate-log", "--debug", "--version", "--usage", "--help",
    };
    std::vector<std::string> shown;
    for (const std::string& s : lines(help()))
        if (isOptionLine(s)) {
            size_t b = s.find_first_not_of(' ');
            // The name ends at a blank or a comma, so "--usage," gives "--usage" and an argument
            // is cut off. An option alone on its line has neither, and the rest of the line is
            // taken.
            size_t e = s.find_first_of(" ,", b);
            shown.push_back(s.substr(b, e == std::string::npos ? std::string::npos : e - b));
        }
    // The --check-updates example line starts like an option line; drop it.
    std::vector<std::string> entries;
    // Dropped only directly behind --check-updates, so the proper entry of --select-product-id
    // stays. The look back uses shown, where nothing has been removed yet.
    for (size_t i = 0; i < shown.size(); ++i)
        if (!(shown[i] == "--select-product-id" && i > 0 && shown[i - 1] == "--check-updates"))
            entries.push_back(shown[i]);
    // Comparing the whole vectors finds a missing, added, repeated or moved option alike, so a new
    // option has to be entered above at its place in the help.
    EXPECT_EQ(entries, std::vector<std::string>(std::begin(options), std::end(options)));

    EXPECT_EQ(help().find("FreeBSD"), std::string::npos);
    EXPECT_EQ(help().find("--cvsup-host"), std::string::npos);
    const std::string& bsd = m.getMessage("usage40");
    // rfind with position 0 can match at the start alone, which makes this a test for how the text
    // begins.
    EXPECT_EQ(bsd.rfind(" FreeBSD specific options:\n", 0), 0u) << bsd;
    EXPECT_NE(bsd.find("    --use-existing-ports"), std::string::npos);
    EXPECT_NE(bsd.find("    --cvsup-host <hostname>"), std::string::npos);
}

} // namespace
