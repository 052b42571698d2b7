// The page flow of the text wizard over a scripted dialog factory: which
// page comes next, and which work is redone when an answer changed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>

#include "catalog/BuildManager.h"
#include "fetch/FileFetcher.h"
#include "fetch/SourceUrl.h"
#include "common/Log.h"
#include "common/Opsys.h"
#include "driver/CatalogSetup.h"
#include "driver/OptionsFixture.h"
#include "driver/TextWizard.h"
#include "messages/Text.h"
#include "packages/Repository.h"
#include "support/SilentServer.h"
#include "support/UpdateServerFixture.h"
#include "updates/SelfUpgrade.h"
#include "textui/DlgComponents.h"
#include "textui/DlgDiskSpace.h"
#include "textui/DlgInstTypes.h"
#include "textui/DlgMaker.h"
#include "textui/DlgOptions.h"
#include "textui/DlgPackages.h"
#include "textui/DlgReleases.h"

namespace {

// What the operator does on each dialog, in order; the dialogs shown are
// recorded by kind.
class Script {
public:
    typedef std::function<int(Dialog&)> Act;
    struct Step {
        std::string kind;
        Act act;
    };

    int run(const std::string& kind, Dialog& dialog)
    {
        shown.push_back(kind);
        if (steps.empty()) {
            ADD_FAILURE() << "nothing scripted for the dialog " << kind;
            return Dialog::QUIT;
        }
        Step step = steps.front();
        steps.pop_front();
        EXPECT_EQ(step.kind, kind);
        return step.act(dialog);
    }

    std::deque<Step> steps;
    std::vector<std::string> shown;
};

template <class Base>
class Scripted : public Base {
public:
    template <class... Args>
    Scripted(Script& script, const std::string& kind, Args&&... args)
        : Base(std::forward<Args>(args)...), script(script), kind(kind)
    {
    }
    int run() override { return script.run(kind, *this); }

private:
    Script& script;
    std::string kind;
};

class ScriptedMaker : public DlgMaker {
public:
    explicit ScriptedMaker(Script& script) : script(script) {}

    DlgHello* makeHello() override { return new Scripted<DlgHello>(script, "hello"); }
    DlgSource* makeSource(const std::string& source, const std::string& targetDir) override
    {
        DlgSource* dialog = new Scripted<DlgSource>(script, "source");
        dialog->source = SourceUrl(source).str();
        dialog->targetDir = targetDir;
        return dialog;
    }
    DlgProxy* makeProxy(const Downloader::Proxy& proxy) override
    {
        return new Scripted<DlgProxy>(script, "proxy", proxy);
    }
    DlgReleases* makeReleases(BuildManager* catalog, Repository* repository) override
    {
        return new Scripted<DlgReleases>(script, "releases", catalog, repository);
    }
    DlgYesNo* makeYesNo(const std::string& text) override { return new Scripted<DlgYesNo>(script, "yesno", text); }
    DlgStrongYesNo* makeStrongYesNo(const std::string& text) override
    {
        return new Scripted<DlgStrongYesNo>(script, "strong", text);
    }
    DlgMessage* makeMessage(const std::string& text) override
    {
        return new Scripted<DlgMessage>(script, "message", text);
    }
    DlgPrompt* makePrompt(const std::string& prompt, const std::string& value) override
    {
        return new Scripted<DlgPrompt>(script, "prompt", prompt, value);
    }
    DlgInstTypes* makeInstTypes(const InstTypesData* types) override
    {
        return new Scripted<DlgInstTypes>(script, "insttypes", types);
    }
    // The later pages are not walked here.
    DlgComponents* makeComponents(ComponentManager*, BuildManager*) override { return unexpected<DlgComponents>(); }
    DlgOptions* makeOptions(ParamManager*) override { return unexpected<DlgOptions>(); }
    DlgPackages* makePackages(const cpkgs_t*, Repository*, bool) override { return unexpected<DlgPackages>(); }
    DlgDiskSpace* makeDiskSpace(const DiskSpaceRequirements&) override { return unexpected<DlgDiskSpace>(); }

private:
    template <class D>
    D* unexpected()
    {
        throw error(ERR_INTERNAL, 1, 1, 3) << "a page beyond the release page was made";
    }
    Script& script;
};

int next(Dialog&) { return Dialog::NEXT; }
int back(Dialog&) { return Dialog::PREVIOUS; }
int quit(Dialog&) { return Dialog::QUIT; }
int yes(Dialog&) { return Dialog::YES; }
int no(Dialog&) { return Dialog::NO; }

Script::Act changeSource(const std::string& source)
{
    return [source](Dialog& d) {
        static_cast<DlgSource&>(d).source = SourceUrl(source).str();
        return Dialog::NEXT;
    };
}
Script::Act changeTarget(const std::string& target)
{
    return [target](Dialog& d) {
        static_cast<DlgSource&>(d).targetDir = target;
        return Dialog::NEXT;
    };
}
Script::Act changeProxy(const std::string& host)
{
    return [host](Dialog& d) {
        static_cast<DlgProxy&>(d).proxy.host = host;
        return Dialog::NEXT;
    };
}
Script::Act choose(const std::string& releaseId)
{
    return [releaseId](Dialog& d) {
        static_cast<DlgReleases&>(d).catalog->checkProductAndReleaseIds("tarvo", releaseId);
        return Dialog::NEXT;
    };
}

class TextWizardTest : public OptionsTest {
protected:
    void SetUp() override
    {
        OptionsTest::SetUp();
        ::unsetenv("TARVO_DISABLE_HOSTNAME_CHECKING");
        // The exit routines that earlier tests ran silence the build guards.
        ProductInf3FileGuard::orderlyExit = false;
        // Builds for the running system, whatever it is.
        const Opsys system = Opsys::current();
        const updateserver::CatalogBuild build{system->vendor, system->version, "b.inf3"};
        server.product("tarvo", {{"T18", "18.0", {build}}, {"T17", "17.0", {build}}});
        server.catalog();
        server.build("tarvo/b.inf3", updateserver::BuildFile(system->vendor, system->version, "tarvo", "T18", "18.0")
                                         .component("base", {"tarvo-core"}));
    }
    void TearDown() override
    {
        for (const char* name : {"TARVO_DISABLE_HOSTNAME_CHECKING", "HTTP_PROXY", "FTP_PROXY", "HTTP_PROXY_AUTH"})
            ::unsetenv(name);
        Downloader::proxy = Downloader::Proxy{"", 3128, "", ""};
        Options::resetInstance();
        Options::saveProgramArguments(0, nullptr);
        OptionsTest::TearDown();
    }

    // Runs the wizard with these arguments and the scripted steps.
    void walk(std::vector<std::string> args, std::deque<Script::Step> steps)
    {
        args.insert(args.begin(), {"--target", target.path()});
        useCommandLine(args);
        Options::instance();
        script.steps = steps;
        driver::TextWizard::Steps hooks;
        hooks.checkHostname = [this] {
            ++hostnameChecks;
            if (!hostnameFault.empty())
                throw error() << hostnameFault;
        };
        // Each load is recorded with the source, target and proxy host of
        // the moment; the catalog itself comes from the local directory.
        hooks.loadCatalog = [this](const SourceUrl& source, const std::string& targetDir,
                                   checked_autoclean_pointer<Repository>& repository,
                                   checked_autoclean_pointer<FileFetcher>& fetcher,
                                   checked_autoclean_pointer<BuildManager>& catalog) {
            loads.push_back(source.str() + " " + targetDir + " " + Downloader::proxy.host);
            if (needsNewerProgram)
                throw SelfUpgrade::NeedSelfUpgrade();
            if (loadFaults > 0) {
                --loadFaults;
                throw error(ERR_REPOSITORY, 1, 1, 2) << "The source is unreachable.";
            }
            if (!stalledSource.empty()) {
                fetcher = new FileFetcher(SourceUrl(stalledSource), targetDir);
                fetcher->stallSeconds = 1;
                catalog = new BuildManager(*fetcher.get(), "");
            }
            if (!repository.get())
                repository = new Repository;
            driver::loadCatalog(SourceUrl(server.path() + "/products.inf3"), targetDir, repository, fetcher, catalog);
            if (warnOfTheSystem)
                catalog->getUpgradeWarnings({}, Opsys("Windows-server", "Microsoft", "5.2", "", ""));
            if (!buildsFrom.empty()) {
                fetcher = new FileFetcher(SourceUrl(buildsFrom), targetDir);
                fetcher->stallSeconds = 1;
            }
        };
        // The package system is left alone.
        hooks.makeConfigurator = [](Repository*, const FileFetcher*, const std::string&, ComponentManager*,
                                    SourceManager*) -> SystemSpecificConfigurator* { return nullptr; };
        hooks.checkConfiguration = [](SystemSpecificConfigurator*) { return std::string(); };
        hooks.rereadInstalledPackages = [this](Repository* repository) {
            EXPECT_NE(nullptr, repository);
            ++rereads;
        };
        wizard.reset(new driver::TextWizard(new ScriptedMaker(script), nullptr, hooks));
        try {
            wizard->run();
        } catch (const error& e) {
            failure = e.getText();
        }
        EXPECT_TRUE(script.steps.empty()) << script.steps.size() << " steps left, next " << script.steps.front().kind;
    }
    static const std::vector<std::string> remote;

    updateserver::UpdateServer server;
    TempDir target;
    Script script;
    std::unique_ptr<driver::TextWizard> wizard;
    std::vector<std::string> loads;
    int loadFaults = 0;
    // The catalog is read from this source, which stalls.
    std::string stalledSource;
    // The build files come from this source, which stalls.
    std::string buildsFrom;
    bool needsNewerProgram = false;
    // The catalog warns that the system is not supported.
    bool warnOfTheSystem = false;
    int hostnameChecks = 0;
    // Reads of the installed packages after the first one.
    int rereads = 0;
    std::string hostnameFault;
    std::string failure;
};

const std::vector<std::string> TextWizardTest::remote = {"--source", "http://updates.example/products.inf3"};

typedef std::vector<std::string> Shown;

TEST_F(TextWizardTest, BackAndForthWithoutAChangeKeepsTheCatalog)
{
    walk(remote, {{"hello", next}, {"source", next}, {"proxy", next}, {"releases", back}, {"proxy", back},
                  {"source", back}, {"hello", next}, {"source", next}, {"proxy", next}, {"releases", quit}});
    EXPECT_EQ("", failure);
    EXPECT_EQ(1u, loads.size());
    EXPECT_EQ(1, hostnameChecks);
    EXPECT_TRUE(wizard->finished);
}

TEST_F(TextWizardTest, AChangedSourceTargetOrProxyReadsTheCatalogAgain)
{
    const std::string start = "http://updates.example/products.inf3 " + target.path() + " ";
    const struct Case {
        const char* what;
        std::deque<Script::Step> back;
        std::string secondLoad;
    } cases[] = {
        {"source", {{"proxy", back}, {"source", changeSource("http://mirror.example/products.inf3")}, {"proxy", next}},
         "http://mirror.example/products.inf3 " + target.path() + " "},
        {"target", {{"proxy", back}, {"source", changeTarget("/srv/dl")}, {"proxy", next}},
         "http://updates.example/products.inf3 /srv/dl "},
        {"proxy", {{"proxy", changeProxy("proxy.example")}}, start + "proxy.example"},
        {"nothing", {{"proxy", back}, {"source", next}, {"proxy", next}}, ""},
    };
    for (const Case& c : cases) {
        std::deque<Script::Step> steps = {{"hello", next}, {"source", next}, {"proxy", next}, {"releases", back}};
        steps.insert(steps.end(), c.back.begin(), c.back.end());
        steps.push_back({"releases", quit});
        loads.clear();
        walk(remote, steps);
        EXPECT_EQ("", failure) << c.what;
        ASSERT_LE(1u, loads.size()) << c.what;
        EXPECT_EQ(start, loads[0]) << c.what;
        EXPECT_EQ(c.secondLoad.empty() ? 1u : 2u, loads.size()) << c.what;
        if (loads.size() > 1) {
            EXPECT_EQ(c.secondLoad, loads[1]) << c.what;
        }
    }
}

TEST_F(TextWizardTest, PasswordsTypedOnItsPagesNeverReachTheLog)
{
    Script::Act proxyWithPassword = [](Dialog& d) {
        DlgProxy& page = static_cast<DlgProxy&>(d);
        page.proxy.host = "proxy.example";
        page.proxy.user = "op";
        page.proxy.password = "Pr0xy-secret";
        return Dialog::NEXT;
    };
    walk(remote, {{"hello", next}, {"source", changeSource("http://op:S0urce-secret@mirror.example/products.inf3")},
                  {"proxy", proxyWithPassword}, {"releases", quit}});
    EXPECT_EQ("", failure);
    // Whatever brings them into a record later, a child's output say.
    EXPECT_EQ("a *** and a ***", Log::masked("a S0urce-secret and a Pr0xy-secret"));
    Log::secrets.clear();
}

TEST_F(TextWizardTest, AFailedHostNameCheckAsks)
{
    hostnameFault = "the host name does not resolve";
    walk(remote, {{"hello", next}, {"strong", no}});
    EXPECT_EQ("", failure);
    EXPECT_EQ((Shown{"hello", "strong"}), script.shown);
    EXPECT_TRUE(loads.empty());
    EXPECT_EQ(nullptr, std::getenv("TARVO_DISABLE_HOSTNAME_CHECKING"));
    EXPECT_NE(std::string::npos, logText().find("Hostname check failed: the host name does not resolve"));

    script.shown.clear();
    walk(remote, {{"hello", next}, {"strong", yes}, {"source", quit}});
    EXPECT_EQ((Shown{"hello", "strong", "source"}), script.shown);
    ASSERT_NE(nullptr, std::getenv("TARVO_DISABLE_HOSTNAME_CHECKING"));
    EXPECT_EQ(std::string("1"), std::getenv("TARVO_DISABLE_HOSTNAME_CHECKING"));
}

TEST_F(TextWizardTest, ALocalSourceSkipsTheProxyPageBothWays)
{
    walk({"--source", server.path() + "/products.inf3"},
         {{"hello", next}, {"source", next}, {"releases", back}, {"source", next}, {"releases", quit}});
    EXPECT_EQ((Shown{"hello", "source", "releases", "source", "releases"}), script.shown);
    EXPECT_EQ(1u, loads.size());
}

TEST_F(TextWizardTest, ACatalogErrorIsShownAndLeadsBackToTheSource)
{
    loadFaults = 1;
    std::string shownText;
    walk(remote, {{"hello", next},
                  {"source", next},
                  {"proxy", next},
                  {"message",
                   [&](Dialog& d) {
                       shownText = static_cast<DlgMessage&>(d).text;
                       return Dialog::DONE;
                   }},
                  {"source", next},
                  {"proxy", next},
                  {"releases", quit}});
    EXPECT_EQ("", failure);
    EXPECT_EQ(2u, loads.size());
    // Nothing was installed: none of the report's lines about packages.
    EXPECT_EQ("The source is unreachable.\n", shownText);
}

void noPause(int) {}

// A source that takes the connection and says nothing is named once, and
// the message says no word of packages.
TEST_F(TextWizardTest, ASilentSourceIsNamedOnceAndNoPackagesAreMentioned)
{
    SilentServer server;
    stalledSource = server.url() + "/products.inf3";
    void (*pause)(int) = Downloader::retryPause;
    Downloader::retryPause = &noPause;
    std::string shownText;
    walk(remote, {{"hello", next},
                  {"source", next},
                  {"proxy", next},
                  {"message",
                   [&](Dialog& d) {
                       shownText = static_cast<DlgMessage&>(d).text;
                       stalledSource.clear();
                       return Dialog::DONE;
                   }},
                  {"source", next},
                  {"proxy", next},
                  {"releases", quit}});
    Downloader::retryPause = pause;
    const std::string silent = Downloader::silentSourceText(server.url() + "/", 1);
    shownText.erase(shownText.find_last_not_of('\n') + 1);
    EXPECT_EQ(text("err_read_prodsinfo") + "products.inf3: " + silent, shownText);
    EXPECT_EQ(std::string::npos, shownText.find("package")) << shownText;
}

// A build file that stalls is named in a message and leads back to the
// releases; choosing again fetches it again instead of ending the wizard
// (the server is gone by then, which the second message says).
TEST_F(TextWizardTest, AStalledBuildFileIsShownAndFetchedAgainOnTheNextChoice)
{
    SilentServer silent;
    buildsFrom = silent.url() + "/";
    void (*pause)(int) = Downloader::retryPause;
    Downloader::retryPause = &noPause;
    const int retries = Downloader::retryCount;
    std::vector<std::string> texts;
    Script::Act read = [&](Dialog& d) {
        texts.push_back(static_cast<DlgMessage&>(d).text);
        silent.close();
        return Dialog::DONE;
    };
    // One attempt a choice (the options set the count): the retries are
    // not what is tested here.
    Script::Act oneAttempt = [](Dialog& d) {
        Downloader::retryCount = 0;
        return choose("T18")(d);
    };
    walk(remote, {{"hello", next}, {"source", next}, {"proxy", next}, {"releases", oneAttempt}, {"message", read},
                  {"releases", choose("T18")}, {"message", read}, {"releases", quit}});
    Downloader::retryPause = pause;
    Downloader::retryCount = retries;
    EXPECT_EQ("", failure);
    ASSERT_EQ(2u, texts.size());
    EXPECT_EQ(Downloader::silentSourceText(silent.url() + "/", 1) + "\n", texts[0]);
    // Not the refusal of a source given up, which repeats the first words.
    EXPECT_NE(texts[0], texts[1]);
    EXPECT_NE(std::string::npos, texts[1].find(silent.url() + "/tarvo/b.inf3")) << texts[1];
    const std::string log = logText();
    size_t asked = 0;
    for (size_t at = log.find("b.inf3' to file"); at != std::string::npos; at = log.find("b.inf3' to file", at + 1))
        ++asked;
    EXPECT_EQ(2u, asked) << log;
    EXPECT_EQ(1u, loads.size());
}

TEST_F(TextWizardTest, UpgradeWarningsPrecedeEveryVisitOfTheReleasePage)
{
    warnOfTheSystem = true;
    std::vector<std::string> texts;
    Script::Act read = [&](Dialog& d) {
        texts.push_back(static_cast<DlgMessage&>(d).text);
        return Dialog::DONE;
    };
    walk(remote, {{"hello", next}, {"source", next}, {"proxy", next}, {"message", read}, {"releases", back},
                  {"proxy", next}, {"message", read}, {"releases", quit}});
    EXPECT_EQ(1u, loads.size());
    EXPECT_EQ((std::vector<std::string>(2, text("os_win2003_not_supported"))), texts);
}

// The builds page marks the components' state, which announces its step in
// the installer's own progress record: these run in the sandbox.
class TextWizardSandboxed : public TextWizardTest {};

// The new program is fetched into the system's program cache, so this one
// runs in the sandbox too; the download's retry pauses are not its subject.
TEST_F(TextWizardSandboxed, ACatalogForANewerProgramIsNoCatalogError)
{
    void (*pause)(int) = Downloader::retryPause;
    Downloader::retryPause = [](int) {};
    needsNewerProgram = true;
    walk(remote, {{"hello", next}, {"source", next}, {"proxy", next}});
    Downloader::retryPause = pause;
    // The new program is fetched; that failure ends the run, with no way
    // back to the source page.
    EXPECT_NE("", failure);
    EXPECT_EQ((Shown{"hello", "source", "proxy"}), script.shown);
}

TEST_F(TextWizardSandboxed, LeavingTheReleasePageCompletesItsWork)
{
    walk(remote, {{"hello", next}, {"source", next}, {"proxy", next}, {"releases", choose("T18")}, {"insttypes", quit}});
    // The builds were loaded on the way.
    EXPECT_EQ("", failure);
    EXPECT_EQ(6, wizard->page);
    EXPECT_EQ(5, wizard->validMark);
    EXPECT_EQ(std::vector<std::string>{"T18"}, wizard->selectedReleaseIds);
    EXPECT_NE(std::string::npos, logText().find("Product page: selected releases:  'T18'"));
    EXPECT_NE(std::string::npos, logText().find("Sources page: source=http://updates.example/products.inf3"));
    EXPECT_NE(std::string::npos, logText().find("Proxy page: proxy host is '~empty', proxy port is "));
}

TEST_F(TextWizardSandboxed, ARestartStartsOnTheReleasePageOrBehindIt)
{
    walk({"--source", server.path() + "/products.inf3", "--set-user-interaction-mode", "textUI"},
         {{"releases", quit}});
    EXPECT_EQ((Shown{"releases"}), script.shown);
    EXPECT_EQ(1u, loads.size());

    script.shown.clear();
    loads.clear();
    walk({"--source", server.path() + "/products.inf3", "--set-user-interaction-mode", "textUI",
          "--select-product-id", "tarvo", "--select-release-latest"},
         {{"insttypes", quit}});
    EXPECT_EQ((Shown{"insttypes"}), script.shown);
    EXPECT_EQ(1u, loads.size());
    EXPECT_EQ(6, wizard->page);
    EXPECT_EQ(5, wizard->validMark);
}

TEST_F(TextWizardSandboxed, AFailureAsksToInstallANewBuildAndThenReadsEverythingAgain)
{
    auto failWithNewBuild = [](bool published) {
        return [published](Dialog&) -> int {
            newBuildAvailable = published;
            throw error(ERR_PACKAGES, 1, 1, 2) << "apt-get failed";
        };
    };
    const std::deque<Script::Step> start = {{"hello", next}, {"source", next}, {"proxy", next}, {"releases", choose("T18")}};
    const struct Case {
        const char* what;
        bool published;
        std::deque<Script::Step> after;
        const char* failure;
        size_t loads;
        // The failed installation may have changed what is installed.
        int rereads;
    } cases[] = {
        {"no new build: the error goes on", false, {}, "apt-get failed\n", 1, 0},
        {"declined", true, {{"yesno", no}}, "apt-get failed\n", 1, 0},
        {"accepted", true,
         {{"yesno", yes}, {"source", next}, {"proxy", next}, {"releases", choose("T18")}, {"insttypes", quit}}, "", 2,
         1},
    };
    for (const Case& c : cases) {
        std::deque<Script::Step> steps = start;
        steps.push_back({"insttypes", failWithNewBuild(c.published)});
        steps.insert(steps.end(), c.after.begin(), c.after.end());
        loads.clear();
        failure.clear();
        rereads = 0;
        walk(remote, steps);
        EXPECT_EQ(c.failure, failure) << c.what;
        EXPECT_EQ(c.loads, loads.size()) << c.what;
        EXPECT_EQ(c.rereads, rereads) << c.what;
        // Asked once per new build.
        EXPECT_FALSE(newBuildAvailable) << c.what;
    }
    EXPECT_NE(std::string::npos, logText().find("The product configuration was changed."));
}

TEST_F(TextWizardSandboxed, ABuildRepublishedBeforeAFailureIsOffered)
{
    // The maker publishes a changed build while the pages are walked.
    Script::Act republishAndFail = [this](Dialog&) -> int {
        const Opsys system = Opsys::current();
        server.build("tarvo/b.inf3", updateserver::BuildFile(system->vendor, system->version, "tarvo", "T18", "18.0")
                                         .component("base", {"tarvo-core"})
                                         .component("mail", {"tarvo-mail"}));
        throw error(ERR_PACKAGES, 1, 1, 2) << "apt-get failed";
    };
    walk(remote, {{"hello", next}, {"source", next}, {"proxy", next}, {"releases", choose("T18")},
                  {"insttypes", republishAndFail}, {"yesno", no}});
    EXPECT_EQ("apt-get failed\n", failure);
    EXPECT_NE(std::string::npos, logText().find(text("new_build_avail")));
}

}  // namespace
