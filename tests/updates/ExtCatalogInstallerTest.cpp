#include <gtest/gtest.h>

#include <tinyxml.h>

#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include "common/Environment.h"
#include "common/Log.h"
#include "common/error.h"
#include "components/ComponentManager.h"
#include "install/ActionsSequence.h"
#include "packages/Dependency.h"
#include "packages/ExtCatalogPackage.h"
#include "packages/Repository.h"
#include "support/ErrorText.h"
#include "support/TempDir.h"
#include "updates/ExtCatalogInstaller.h"
#include "updates/SourceSysTarvoExt.h"
#include "support/DeepXml.h"

namespace {

// The stand-in extension tool in a directory of its own, with its state
// beside it, and a repository of extension-catalog packages.
class Extensions : public ::testing::Test {
protected:
    TempDir dir;
    std::string tool = dir / "extension";
    Repository repo;

    void SetUp() override
    {
        Log::reset();
        Log::stderr_level = -1;
        Log::capture_level = 3;
        Log::capture.reset(new std::ostringstream);
        ASSERT_EQ(0, std::system(("cp '" TARVO_SOURCE_DIR "/tests/support/extension-tool' '" + tool + "'").c_str()));
        unsetEnv("TARVO_INTERNAL_PHP_EXEC");
    }
    void TearDown() override { Log::reset(); }

    // An extension of the catalog as the build loader makes it.
    Package* offered(const std::string& code, const std::string& version,
                     Package::type_t type = Package::EXTCATALOG, const char* url = nullptr)
    {
        Package* p = new ExtCatalogPackage("ext-" + code, version);
        p->setXmlNode(new TiXmlElement("package"));
        p->setArch("noarch");
        p->setType(type);
        p->setExtCode(code);
        p->setExtDownloadUrl(url ? url : "http://127.0.0.1/ext/" + code + "-" + version + ".zip");
        Repository::retain(p);
        return p;
    }
    Package* plain(const std::string& name, const std::string& version, Package::type_t type)
    {
        Package* p = new Package(name, version);
        p->setType(type);
        Repository::retain(p);
        return p;
    }
    void installedOnTool(const std::string& code, const std::string& version)
    {
        std::system(("mkdir -p '" + dir / "installed" + "'").c_str());
        dir.write("installed/" + code, version);
    }
    std::string calls() const { return readFile(dir / "calls"); }
    std::string log() const { return Log::capture->str(); }
};

TEST_F(Extensions, ValuesReachTheToolAsOneArgument)
{
    const char* urls[] = {"http://h/a b-1.zip", "http://h/it's-1.zip", "http://h/say\"hi\"-1.zip",
                          "http://h/x-1.zip?a=1&b=2", "http://h/x-1.zip;touch pwned", "http://h/$(touch pwned)-1.zip",
                          ""};
    ExtCatalogInstaller installer(&repo, tool);
    for (const char* url : urls) {
        std::remove((dir / "calls").c_str());
        installer.installPackage(offered("q", "1", Package::EXTCATALOG, url));
        EXPECT_EQ(std::string("[--upgrade-url][") + url + "] 1\n", calls()) << url;
    }
    Package* odd = offered("it's $(x) & ;", "1");
    std::remove((dir / "calls").c_str());
    installer.removePackage(odd);
    ExtCatalogInstaller::detectVersion(odd, tool);
    EXPECT_EQ("[--uninstall][it's $(x) & ;] 1\n[--get-xml-info][it's $(x) & ;] 1\n", calls());
    EXPECT_FALSE(std::ifstream((dir / "pwned").c_str()).good());
}

TEST_F(Extensions, VariableOnlyForTheToolsRun)
{
    struct Case {
        const char* name;
        const char* preset; // the variable before the run, null for unset
        const char* fail;   // the tool's exit status, null for success
        int signal;
        bool raised;
        size_t failures;
    } cases[] = {
        {"success", nullptr, nullptr, 0, false, 0},
        {"success over a value", "0", nullptr, 0, false, 0},
        {"exit 1", nullptr, "1", 0, false, 1},
        {"exit 255", nullptr, "255", 0, false, 1},
        {"killed", "7", nullptr, SIGKILL, true, 0},
    };
    for (const Case& c : cases) {
        std::remove((dir / "calls").c_str());
        std::remove((dir / "signal").c_str());
        std::remove((dir / "fail-e").c_str());
        if (c.preset)
            setEnv("TARVO_INTERNAL_PHP_EXEC", c.preset);
        if (c.fail)
            dir.write("fail-e", c.fail);
        if (c.signal)
            dir.write("signal", std::to_string(c.signal));
        ExtCatalogInstaller installer(&repo, tool);
        std::string text = errorText([&] { installer.installPackage(offered("e", "1")); });
        EXPECT_EQ(c.raised, text != "(no error)") << c.name << ": " << text;
        EXPECT_EQ(c.failures, installer.getFailures().size()) << c.name;
        EXPECT_EQ("[--upgrade-url][http://127.0.0.1/ext/e-1.zip] 1\n", calls()) << c.name;
        EXPECT_EQ("", getEnv("TARVO_INTERNAL_PHP_EXEC")) << c.name;
        EXPECT_EQ(nullptr, std::getenv("TARVO_INTERNAL_PHP_EXEC")) << c.name;
    }
}

TEST_F(Extensions, SelectionToInstallAndToRemove)
{
    installedOnTool("gone", "1");
    Package* installedExt = offered("gone", "1", Package::INSTALLED);
    Package* installedPlain = plain("libold", "1", Package::INSTALLED);
    repo.addPackage(installedExt, nullptr);
    repo.addPackage(installedPlain, nullptr);

    Package* requirer = offered("req", "1", Package::DUMMY);
    requirer->addRequire("something");
    cpkgs_t list = {nullptr,
                    offered("new", "2"),
                    offered("already", "1", Package::INSTALLED),
                    requirer,
                    offered("bare", "1", Package::DUMMY),
                    plain("libfoo", "1", Package::OFFERED),
                    repo.addRemoverFor("ext-gone"),
                    repo.addRemoverFor("ext-never"),
                    repo.addRemoverFor("libold")};
    ExtCatalogInstaller installer(&repo, tool);
    installer.removePackages(list);
    installer.installPackages(list);
    EXPECT_EQ("[--uninstall][gone] 1\n"
              "[--upgrade-url][http://127.0.0.1/ext/new-2.zip] 1\n"
              "[--upgrade-url][http://127.0.0.1/ext/bare-1.zip] 1\n",
              calls());
    EXPECT_NE(std::string::npos, log().find("DEBUG remove extension packages: dummy_obsoleter_ext-gone"));
    EXPECT_NE(std::string::npos, log().find("dummy_obsoleter_libold"));
    EXPECT_NE(std::string::npos, log().find("DEBUG install extension packages: ext-new-2.noarch ext-bare-1.noarch "));
    EXPECT_NO_THROW(installer.reportFailures());

    std::remove((dir / "calls").c_str());
    ExtCatalogInstaller none(&repo, tool);
    none.removePackages({});
    none.installPackages({plain("libfoo", "1", Package::OFFERED)});
    EXPECT_EQ("", calls());
    EXPECT_NE(std::string::npos, log().find("DEBUG remove extension packages: (empty)"));
    EXPECT_NE(std::string::npos, log().find("DEBUG install extension packages: (empty)"));
}

TEST_F(Extensions, FailuresAreCollectedAndRaisedTogether)
{
    installedOnTool("old", "1");
    repo.addPackage(offered("old", "1", Package::INSTALLED), nullptr);
    dir.write("fail-old", "3");
    dir.write("fail-a", "1");
    ExtCatalogInstaller installer(&repo, tool);
    installer.removePackages({repo.addRemoverFor("ext-old")});
    installer.installPackages({offered("a", "1"), offered("b", "1")});
    EXPECT_EQ("[--uninstall][old] 1\n[--upgrade-url][http://127.0.0.1/ext/a-1.zip] 1\n"
              "[--upgrade-url][http://127.0.0.1/ext/b-1.zip] 1\n",
              calls());
    EXPECT_NE(std::string::npos, log().find("WARNING failed to remove extension package ext-old (3) : tool refused"));
    EXPECT_NE(std::string::npos, log().find("WARNING failed to install extension package ext-a (1) : tool refused"));
    EXPECT_EQ("Failed to remove extension package ext-old (exit status 3)\n"
              "Failed to install extension package ext-a (exit status 1)\n",
              errorText([&] { installer.reportFailures(); }));
}

TEST_F(Extensions, InstalledVersionFromTheToolsAnswer)
{
    struct Case {
        const char* answer; // null: the tool's own record
        bool installed;
        const char* version;
    };
    std::vector<Case> cases = {
        {nullptr, true, "1.2-3"},
        {nullptr, false, ""},
        {"", true, ""},
        {"not xml at all", true, ""},
        {"<extension code=\"v\"/>", true, ""},
        {"<?xml version=\"1.0\"?><x fullVersion=\" 2.0 beta \"><y fullVersion=\"9\"/></x>", true, " 2.0 beta "},
    };
    std::vector<DeepXml> deep = deepXmlTexts("<x fullVersion=\"9\">", "<x fullVersion=\"9\">");
    for (const auto& d : deep)
        cases.push_back({d.text.c_str(), true, ""});
    for (const Case& c : cases) {
        std::system(("rm -rf '" + dir / "installed" + "' '" + dir / "answer" + "'").c_str());
        if (c.installed)
            installedOnTool("v", "1.2-3");
        if (c.answer)
            dir.write("answer", c.answer);
        EXPECT_EQ(c.version, ExtCatalogInstaller::detectVersion(offered("v", "2"), tool)) << (c.answer ? c.answer : "-");
    }
    EXPECT_EQ("", ExtCatalogInstaller::detectVersion(nullptr, tool));
    EXPECT_NE(std::string::npos, log().find("WARNING failed to detect extension package 'ext-v' version: extension v is "
                                            "not installed"));
    EXPECT_NE(std::string::npos, log().find("WARNING failed to detect extension package 'ext-v' version: its answer "
                                            "nests deeper than 256 levels"));
}

TEST_F(Extensions, InstalledRecordsAsSystemPackages)
{
    ComponentManager components;
    Package* a = offered("a", "2.0");
    a->addRequire("libfoo >= 1.2");
    a->addRequire("ext-base");
    a->addConflict("ext-rival < 3");
    a->addObsolete("ext-legacy");
    a->addProvide("webmail");
    a->addProvide(a->getSelfProvide());
    a->addProvide("mailer = 2");
    a->setProperty("EXTRA", "x");
    Package* b = offered("b", "1.0");
    repo.addPackage(plain("libfoo", "1.3", Package::INSTALLED), nullptr);
    repo.addPackage(a, nullptr);
    repo.addPackage(b, nullptr);
    installedOnTool("a", "2.0");

    SourceSysTarvoExt source(&repo, &components, tool);
    source.ensureBriefRead();
    EXPECT_EQ("[--get-xml-info][a] 1\n[--get-xml-info][b] 1\n", calls());
    std::vector<const Package*> records;
    for (const Package* p : repo.pkgList)
        if (p->getSource() == &source)
            records.push_back(p);
    ASSERT_EQ(1u, records.size());
    const Package* r = records[0];
    EXPECT_NE(nullptr, dynamic_cast<const ExtCatalogPackage*>(r));
    EXPECT_EQ(Package::INSTALLED, r->getType());
    EXPECT_EQ("ext-a-2.0.noarch", (std::ostringstream() << *r).str());
    std::string provides;
    for (size_t i = 0; r->getProvide(i); ++i)
        provides += dependencyToString(r->getProvide(i)) + "; ";
    EXPECT_EQ("ext-a = 2.0; webmail; mailer = 2; ", provides);
    std::string deps;
    for (size_t i = 0; r->getRequire(i); ++i)
        deps += dependencyToString(r->getRequire(i)) + "; ";
    deps += dependencyToString(r->getConflict(0)) + "; " + dependencyToString(r->getObsolete(0));
    EXPECT_EQ("libfoo >= 1.2; ext-base; ext-rival < 3; ext-legacy", deps);
    EXPECT_EQ(a->getProperties(), r->getProperties());
    EXPECT_NE(a->getXmlNode(), r->getXmlNode());
    EXPECT_EQ(r, repo.findSystemPackage(StringPool::intern("ext-a")));
}

TEST_F(Extensions, BriefReadFailures)
{
    repo.addPackage(offered("a", "1"), nullptr);
    installedOnTool("a", "1");
    const size_t before = repo.pkgList.size();

    SourceSysTarvoExt orphan(&repo, nullptr, tool);
    EXPECT_NE("(no error)", errorText([&] { orphan.readBrief(); }));
    EXPECT_EQ("", calls());

    ComponentManager components;
    dir.write("signal", "TERM");
    SourceSysTarvoExt killed(&repo, &components, tool);
    EXPECT_NE("(no error)", errorText([&] { killed.readBrief(); }));
    EXPECT_EQ(before, repo.pkgList.size());
    EXPECT_EQ("", getEnv("TARVO_INTERNAL_PHP_EXEC"));
}

TEST_F(Extensions, DetectedPropertiesAndActionsOfAPackage)
{
    Package* p = offered("d", "1");
    TiXmlDocument doc;
    doc.Parse("<package>"
              "<detection property=\"FIRST\"><read-exec-xml-output command-line=\"printf '&lt;r v=&quot;a;echo b&quot;/&gt;'\" "
              "value-attr=\"v\"/></detection>"
              "<detection><read-exec-xml-output command-line=\"exit 1\" value-attr=\"v\"/></detection>"
              "<detection property=\"SECOND\"><read-exec-xml-output command-line=\"printf '&lt;r v=&quot;%s&quot;/&gt;' [FIRST]\" "
              "value-attr=\"v\"/></detection>"
              "<actions sequence=\"post\"/><actions sequence=\"pre\"><execute program=\"true\" command-line=\"\"/></actions>"
              "</package>");
    delete p->getXmlNode();
    p->setXmlNode(doc.RootElement()->Clone()->ToElement());
    SourceSysTarvoExt::process(p);
    EXPECT_EQ("a;echo b", p->getProperty("FIRST"));
    // The earlier value went into the later command as one word.
    EXPECT_EQ("a;echo b", p->getProperty("SECOND"));
    EXPECT_NE(std::string::npos, log().find("detect information about ext-d: property=~empty, value=~empty."));
    // The package's own element keeps its references.
    TiXmlPrinter printer;
    p->getXmlNode()->Accept(&printer);
    EXPECT_NE(std::string::npos, std::string(printer.CStr()).find("[FIRST]"));

    SourceSysTarvoExt::loadActions(p);
    ASSERT_EQ(2u, p->getActions().size());
    EXPECT_EQ("post", p->getActions().front()->getSequence());
    EXPECT_EQ(0, p->getActions().back()->perform());

    Package* bad = offered("bad", "1");
    TiXmlDocument badDoc;
    badDoc.Parse("<package><actions sequence=\"x\"><copy/></actions></package>");
    delete bad->getXmlNode();
    bad->setXmlNode(badDoc.RootElement()->Clone()->ToElement());
    EXPECT_EQ("Unable to parse 'action' element copy \n", errorText([&] { SourceSysTarvoExt::loadActions(bad); }));
    SourceSysTarvoExt::process(bad);
    EXPECT_NE(std::string::npos, log().find("skip ext-bad - no 'detection' node"));
}

}  // namespace
