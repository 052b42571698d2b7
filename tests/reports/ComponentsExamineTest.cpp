/*
 * Checks how examinations are chosen from a build and its components, how their scripts are
 * fetched and run, and how the findings are formatted. The first tests look only at the lists that
 * ComponentsExamine fills on construction and need no fetcher. The sandboxed tests go the other
 * way round: they put a list in by hand, let real shell scripts run from a directory or a local
 * HTTP server, and read the results. In these, a script that exits with 0 leaves no result, 1
 * leaves a plain one and 2 a critical one.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "fetch/FileFetcher.h"
#include "common/Log.h"
#include "common/fileops.h"
#include "common/md5rep.h"
#include "components/ComponentTreeFixture.h"
#include "messages/Messages.h"
#include "reports/ComponentsExamine.h"
#include "support/HttpServer.h"
#include "support/TempDir.h"

namespace {

ExamineEntry entry(const std::string& scope, const std::string& name, const std::string& script = "check.sh",
                   const std::string& options = "")
{
    ExamineEntry e;
    e.scope = scope;
    e.name = name;
    e.script = script;
    e.options = options;
    return e;
}

std::vector<std::string> namesOf(const std::vector<ComponentsExamine::Examination>& list)
{
    std::vector<std::string> names;
    // The context is joined on so that a test sees whose entry was kept when several share a name.
    for (const auto& e : list)
        names.push_back(e.name + "@" + e.context);
    return names;
}

TEST(ComponentsExamineTest, ScopeAndModeChooseTheList)
{
    const struct {
        const char* scope;
        // One character for each mode, read at index mode - 1: p for the pre list, o for the post
        // list, - for neither. "-p--" thus expects pre_upgrade to be taken in mode 2 alone.
        const char* lists;  // the list chosen for modes 1, 2, 3 and 4
    } cases[] = {
        {"pre_install", "p---"}, {"pre_upgrade", "-p--"}, {"pre_any", "ppp-"},  {"post_install", "o---"},
        {"post_upgrade", "-o--"}, {"post_any", "ooo-"},   {"pre_remove", "----"},
    };
    for (const auto& c : cases) {
        for (int mode = 1; mode <= 4; ++mode) {
            std::vector<ComponentsExamine::Examination> pre, post;
            ComponentsExamine::addExamination(pre, post, entry(c.scope, "x"), mode, "ctx");
            char got = !pre.empty() ? 'p' : !post.empty() ? 'o' : '-';
            EXPECT_EQ(c.lists[mode - 1], got) << c.scope << " mode " << mode;
        }
    }
}

TEST(ComponentsExamineTest, CollectsBuildOnceBeforeItsComponentsAndDropsRepeats)
{
    TreeFixture tree;
    std::shared_ptr<Build> build = tree.build();
    build->examines = {entry("pre_any", "disk"), entry("post_install", "after")};
    QmComponent* web = tree.top("web", TreeFixture::I);
    web->examines = {entry("pre_install", "ports"), entry("pre_any", "disk")};
    QmComponent* mail = tree.top("mail", TreeFixture::I);
    mail->examines = {entry("pre_install", "ports"), entry("pre_install", "smtp")};
    QmComponent* current = tree.top("current", TreeFixture::S);
    current->examines = {entry("pre_any", "never")};
    // All three get the same request, so a missing request can't be the reason why "never" stays
    // out of the lists.
    for (QmComponent* c : {web, mail, current})
        c->request = REQ_INSTALL;

    // The constructor does the collecting. No script is run here, so a null fetcher will do.
    ComponentsExamine examine(&tree.manager, nullptr);
    // The build's "disk" comes first and carries the context "p 1". The "disk" of web and the
    // "ports" of mail repeat entries already in the list and are dropped, which leaves "ports"
    // with web as its context.
    EXPECT_EQ((std::vector<std::string>{"disk@p 1", "ports@web", "smtp@mail"}), namesOf(examine.preExaminations));
    EXPECT_EQ((std::vector<std::string>{"after@p 1"}), namesOf(examine.postExaminations));
}

TEST(ComponentsExamineTest, NothingToInstallMeansNothingToExamine)
{
    TreeFixture tree;
    // The build does have an examination, but with no component to install it isn't collected.
    // Both checks then pass on the empty list without a fetcher.
    tree.build()->examines = {entry("pre_any", "disk")};
    tree.top("web", TreeFixture::I)->request = REQ_LEAVE;
    ComponentsExamine examine(&tree.manager, nullptr);
    EXPECT_TRUE(examine.preExaminations.empty());
    EXPECT_TRUE(examine.doPreExamine());
    EXPECT_TRUE(examine.doPreExamineAndCheckForCriticalIssues());
}

TEST(ExamineResultFormatterTest, NameThenIndentedErrorLines)
{
    // The fields are name, output, error text and the critical flag. Each error line is trimmed
    // and indented anew, so "  port 80 busy\t" becomes "  port 80 busy", and the last line gets a
    // line end though it had none. A result without error text is just its name.
    std::vector<ComponentsExamine::Result> results = {
        {"Ports", "ignored output", "  port 80 busy\t\nport 443 busy\nlast", true},
        {"Disk", "", "", false},
    };
    EXPECT_EQ("Ports\n  port 80 busy\n  port 443 busy\n  last\nDisk\n", ExamineResultFormatter().format(results));
    EXPECT_EQ("", ExamineResultFormatter().format({}));
}

class ComponentsExamineSandboxed : public ::testing::Test {
protected:
    void SetUp() override
    {
        Log::reset();
        Log::stderr_level = -1;
        Log::open(logs.path() + "/test.log", true);
    }
    // Runs before the members are destroyed, so the log is let go while its directory still
    // exists.
    void TearDown() override { Log::reset(); }

    // A script of the update source, executable or not, as the server gives it.
    void script(const std::string& name, const std::string& body)
    {
        writeFile(source.path() + "/" + name, "#!/bin/sh\n" + body);
    }
    ComponentsExamine::Examination examination(const std::string& name, const std::string& script,
                                               const std::string& options = "")
    {
        ComponentsExamine::Examination e;
        e.scope = "pre_install";
        e.name = name;
        e.script = script;
        e.options = options;
        return e;
    }
    std::vector<ComponentsExamine::Result> run(FileFetcher& fetcher,
                                               const std::vector<ComponentsExamine::Examination>& list,
                                               bool* passed = nullptr, bool* noCritical = nullptr)
    {
        // The tree holds nothing to examine, so the list under test is put in directly and the
        // rules of collection play no part.
        TreeFixture tree;
        ComponentsExamine examine(&tree.manager, &fetcher);
        examine.preExaminations = list;
        bool ok = examine.doPreExamine();
        if (passed)
            *passed = ok;
        // Runs on the same object after the first check, and the results are read only afterwards.
        // They don't pile up: the test that asks for both answers still finds three results, not
        // six.
        if (noCritical)
            *noCritical = examine.doPreExamineAndCheckForCriticalIssues();
        return examine.preResults;
    }

    TempDir source, target, logs;
};

TEST_F(ComponentsExamineSandboxed, ExitCodesDecideAndOptionsArriveAsWords)
{
    script("quiet.sh", "echo fine; echo 'just a note' >&2; exit 0\n");
    script("warn.sh", "echo 'port 80 busy' >&2; exit 1\n");
    script("stop.sh", "echo 'no space' >&2; exit 2\n");
    // Writes each argument in brackets to stderr, which makes the borders between words visible in
    // the result's error text.
    script("args.sh", "for a in \"$@\"; do echo \"[$a]\" >&2; done; exit 1\n");
    FileFetcher fetcher(SourceUrl(source.path() + "/"), target.path());
    bool passed = true, noCritical = true;
    std::vector<ComponentsExamine::Result> results =
        run(fetcher,
            {examination("Quiet", "quiet.sh"), examination("Warn", "warn.sh"), examination("Stop", "stop.sh"),
             examination("Args", "args.sh", "--dir '/srv/a b' ;touch${IFS}/tmp/owned")},
            &passed, &noCritical);
    // Quiet exits with 0 and leaves no result although it wrote to stderr, so Warn is at index 0.
    ASSERT_EQ(3u, results.size());
    EXPECT_EQ("Warn", results[0].name);
    EXPECT_FALSE(results[0].critical);
    EXPECT_EQ("port 80 busy\n", results[0].error);
    EXPECT_EQ("Stop", results[1].name);
    EXPECT_TRUE(results[1].critical);
    // The quotes keep "/srv/a b" together as one word and are removed, while the semicolon and
    // ${IFS} arrive as plain characters: three words in all.
    EXPECT_EQ("[--dir]\n[/srv/a b]\n[;touch${IFS}/tmp/owned]\n", results[2].error)
        << "the options reach the script as words, nothing of them reaches the shell";
    // One finding is enough to fail the first check; the second fails because Stop is critical.
    EXPECT_FALSE(passed);
    EXPECT_FALSE(noCritical);
    struct stat st;
    // stat succeeds only if the file exists, which would mean that a shell had carried out the
    // touch from the options.
    EXPECT_NE(0, ::stat("/tmp/owned", &st));
}

TEST_F(ComponentsExamineSandboxed, LaunchFailuresAreNonCriticalResults)
{
    script("ok.sh", "exit 0\n");
    FileFetcher fetcher(SourceUrl(source.path() + "/"), target.path());
    // Both start as the opposite of what is expected below, so the checks also show that run has
    // set them.
    bool passed = true, noCritical = false;
    std::vector<ComponentsExamine::Result> results =
        run(fetcher, {examination("Missing", "missing.sh"), examination("Ok", "ok.sh")}, &passed, &noCritical);
    ASSERT_EQ(1u, results.size());
    EXPECT_EQ("Missing", results[0].name);
    EXPECT_FALSE(results[0].critical);
    // Position 0 means that the error text begins with this sentence; more may follow it.
    EXPECT_EQ(0u, results[0].error.find("Failed to launch the checking script 'missing.sh'.\n"))
        << results[0].error;
    EXPECT_FALSE(passed);
    EXPECT_TRUE(noCritical);
}

TEST_F(ComponentsExamineSandboxed, ScriptsOverPlainHttpRunAndTheirDigestDecides)
{
    // The script leaves the file "ran" behind and exits with 2, so a test can tell a run script
    // from a critical result that came about without one.
    std::string body = "#!/bin/sh\ntouch " + target.path() + "/ran\nexit 2\n";
    HttpServer server([&](const HttpServer::Request& q) {
        HttpServer::Response r;
        if (q.target == "/check.sh")
            r.body = body;
        else
            r.status = 404;
        return r;
    });
    FileFetcher fetcher(SourceUrl(server.url("/")), target.path());
    fetcher.quiet = true;

    // Without a digest the script is used as its build file's own commands are.
    std::vector<ComponentsExamine::Result> ran = run(fetcher, {examination("Unsigned", "check.sh")});
    ASSERT_EQ(1u, ran.size());
    EXPECT_TRUE(ran[0].critical);
    EXPECT_TRUE(fileops::exists(target.path() + "/ran"));
    // Removed so that the next check for the file can only see a new run.
    fileops::remove(target.path() + "/ran");

    // A digest that does not match stops the run without running it.
    ComponentsExamine::Examination wrong = examination("Wrong", "check.sh");
    wrong.md5 = std::string(32, '0');
    std::vector<ComponentsExamine::Result> mismatch = run(fetcher, {wrong});
    ASSERT_EQ(1u, mismatch.size());
    // Critical like the script's own exit code 2, so only the error text and the absent file show
    // that the script wasn't started.
    EXPECT_TRUE(mismatch[0].critical);
    EXPECT_NE(std::string::npos, mismatch[0].error.find("does not match the digest")) << mismatch[0].error;
    EXPECT_FALSE(fileops::exists(target.path() + "/ran"));

    ComponentsExamine::Examination right = examination("Right", "check.sh");
    // md5FileHex works on a file, so the served text is written to one to get the digest that fits
    // it.
    writeFile(target.path() + "/body", body);
    right.md5 = md5FileHex(target.path() + "/body");
    ran = run(fetcher, {right});
    ASSERT_EQ(1u, ran.size());
    EXPECT_TRUE(ran[0].critical);
    EXPECT_TRUE(fileops::exists(target.path() + "/ran"));

    // A script the server does not have is a finding of its own.
    std::vector<ComponentsExamine::Result> missing = run(fetcher, {examination("Missing", "gone.sh")});
    ASSERT_EQ(1u, missing.size());
    EXPECT_FALSE(missing[0].critical);
    EXPECT_NE(std::string::npos, missing[0].error.find("gone.sh")) << missing[0].error;
}

}  // namespace
