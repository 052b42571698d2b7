/*
 * Checks that the package sources of lazily loaded add-ons follow the components selected. Each
 * step passes builds with their requests to a new processor, finishes it, and then reads the
 * source manager's list and the number of reconfigurations. The manager, the repository and the
 * counting configurator live for the whole test, so each step starts from the sources the step
 * before left, and the order of the steps matters.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "catalog/Build.h"
#include "fetch/FileFetcher.h"
#include "components/SourceManager.h"
#include "common/LogCapture.h"
#include "components/BuildInfFile.h"
#include "components/LazyAddonProcessor.h"
#include "components/SystemPackages.h"
#include "packages/Repository.h"
#include "components/SourceDistTarvo.h"
#include "support/TempDir.h"

namespace {

const int LEAVE = 1;
const int INSTALL = 2;
const int REMOVE = 3;

// Counts reconfigurations instead of touching the system's package manager, and offers no
// packages.
class CountingConfigurator : public SystemPackages {
public:
    int reconfigured = 0;
    void reconfigure() override { ++reconfigured; }
    Package* getAvailablePackage(const std::string&) override { return nullptr; }
};

class LazyAddonProcessorTest : public ::testing::Test {
protected:
    LogCapture log;
    TempDir dir;
    Repository repo;
    SourceManager manager{&repo};
    FileFetcher fetcher{SourceUrl(dir.path() + "/"), dir / "cache"};
    CountingConfigurator configurator;

    // The id stands in for the OS version of the Build, which is why the log lines read "Debian
    // A". The file itself says version 12, and its reader gets an Opsys with the same 12.
    std::shared_ptr<Build> addon(const std::string& id)
    {
        std::string path = dir.write(id + ".inf3",
                                     "<build os_name=\"Linux\" os_vendor=\"Debian\" os_version=\"12\" "
                                     "os_arch=\"x86_64\" environment=\"\" build_dir=\"dist\"><product id=\"" + id +
                                         "\"><release id=\"" + id + "\"/></product><thirdparty thirdparty_dir=\"tp\"/>"
                                         "<component name=\"c\" description=\"C\"><keypackages>"
                                         "<keypackage name=\"k\"/></keypackages></component></build>");
        auto b = std::make_shared<Build>(nullptr, "Linux", "Debian", id, "x86_64", "", "", id + ".inf3", "");
        b->build_info = std::make_shared<BuildInfFile>(path, b->config, Opsys("Linux", "Debian", "12", "x86_64", ""));
        return b;
    }
    // Runs one processor over (build, request) pairs, as a walk of the tree would.
    void process(const std::vector<std::pair<std::shared_ptr<Build>, int> >& components,
                 SystemPackages* with)
    {
        LazyAddonProcessor p(&repo, &fetcher, &manager, with);
        for (const auto& c : components)
            p.noteComponent(c.first, c.second);
        // The sources are settled here, after every component was noted, so one add and one drop
        // can share a single reconfiguration.
        p.finish();
    }
    std::string sources() const
    {
        std::ostringstream out;
        for (const std::shared_ptr<Source>& s : manager.getSources()) {
            s->printName(out);
            out << " ";
        }
        return out.str();
    }
};

TEST_F(LazyAddonProcessorTest, SourcesFollowTheSelection)
{
    std::shared_ptr<Build> a = addon("A");
    std::shared_ptr<Build> b = addon("B");
    process({{nullptr, INSTALL}}, &configurator);
    EXPECT_EQ("", sources());
    EXPECT_EQ(0, configurator.reconfigured) << "nothing of a lazy add-on in the tree";
    EXPECT_TRUE(log.has("DEBUG: Determining components that need to be obtained from additional repositories..."));

    // One component of the build is left alone and another is installed. A single install is
    // enough to bring in both sources of the build.
    process({{a, LEAVE}, {a, INSTALL}}, &configurator);
    EXPECT_EQ("TarvoSource_b_A TarvoSource_t_A ", sources());
    EXPECT_EQ(1, configurator.reconfigured);
    EXPECT_TRUE(log.has("DEBUG: activating repositories from build for Linux Debian A x86_64 (A.inf3).")) << log.text();
    EXPECT_TRUE(log.has("Info: dynamic components selection was changed, reconfiguring sources."));

    process({{a, INSTALL}}, &configurator);
    EXPECT_EQ("TarvoSource_b_A TarvoSource_t_A ", sources());
    EXPECT_EQ(1, configurator.reconfigured) << "the same selection changes nothing";

    process({{a, REMOVE}, {b, INSTALL}}, &configurator);
    EXPECT_EQ("TarvoSource_b_B TarvoSource_t_B ", sources());
    EXPECT_EQ(2, configurator.reconfigured) << "one add and one drop reconfigure once";
    EXPECT_TRUE(log.has("DEBUG: deactivating repositories from build for Linux Debian A x86_64 (A.inf3)."));

    // Earlier steps logged the reconfiguring line, so without clearing, the check for its absence
    // below would fail.
    log.clear();
    // Build b has only a LEAVE request this time, and its sources go away, just as they did for a
    // with REMOVE.
    process({{b, LEAVE}, {a, INSTALL}}, nullptr);
    EXPECT_EQ("TarvoSource_b_A TarvoSource_t_A ", sources());
    EXPECT_EQ(2, configurator.reconfigured);
    EXPECT_FALSE(log.has("reconfiguring sources")) << "no configurator, nothing reconfigured";

    // The build is held only inside the inner block, so the weak pointer has expired by the time
    // it is noted.
    std::weak_ptr<Build> gone;
    {
        std::shared_ptr<Build> c = addon("C");
        gone = c;
    }
    LazyAddonProcessor p(&repo, &fetcher, &manager, &configurator);
    p.noteComponent(gone, INSTALL);
    p.noteComponent(a, INSTALL);
    p.finish();
    EXPECT_EQ("TarvoSource_b_A TarvoSource_t_A ", sources()) << "an expired build is ignored";
    // Still 2: build a was already active from the step before, and the expired build adds no
    // change.
    EXPECT_EQ(2, configurator.reconfigured);
}

} // namespace
