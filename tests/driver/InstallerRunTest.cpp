#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "common/Log.h"
#include "common/error.h"
#include "common/fileops.h"
#include "driver/InstallerRun.h"
#include "install/auto_configurator.h"
#include "support/TempDir.h"

namespace {

// A configurator whose restore removes the list file it wrote, as the APT
// one does; a non-empty directory in its place cannot be removed.
class ListFile : public SystemSpecificConfigurator {
public:
    explicit ListFile(const std::string& path) : path(path) { configured = true; }

    void reconfigure() override {}
    Installer* createInstaller(ComponentManager*) override { return nullptr; }

protected:
    Package* doGetAvailablePackage(const std::string&) override { return nullptr; }
    void doConfigureSystem() override {}
    void doRestoreSystem() override { fileops::remove(path); }

private:
    std::string path;
};

// The web session goes on after a restore that failed: it is warned of,
// naming the file, and the release before the next choice is loaded does
// not fail with it again.
TEST(InstallerRunTest, SessionGoesOnAfterAFailedRestore)
{
    TempDir dir;
    Log::reset();
    Log::stderr_level = -1;
    std::string list = dir / "50xa_quillomat.list";
    ASSERT_EQ(0, ::mkdir(list.c_str(), 0755));
    writeFile(list + "/held", "");
    {
        driver::InstallerRun work;
        work.configurator.reset(new ListFile(list));
        std::string warning = work.releaseBuilds(true);
        EXPECT_NE(std::string::npos, warning.find("Unable to delete the file " + list)) << warning;
        EXPECT_NO_THROW(work.releaseBuilds());
        EXPECT_NE(nullptr, dynamic_cast<auto_configurator::DummyConfigurator*>(work.configurator.get()));
    }
    Log::reset();
}

}  // namespace
