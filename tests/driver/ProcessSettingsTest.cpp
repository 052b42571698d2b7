#include <gtest/gtest.h>

#include "catalog/BuildManager.h"
#include "catalog/CatalogFiles.h"
#include "fetch/Downloader.h"
#include "catalog/Release.h"
#include "fetch/http_error.h"
#include "components/BuildInfFile.h"
#include "driver/Run.h"
#include "OptionsFixture.h"
#include "support/TempDir.h"
#include "updates/SelfUpgrade.h"

namespace {

class ProcessSettingsTest : public OptionsTest {
protected:
    void TearDown() override
    {
        BuildInfFile::extCatalogUrlSetting.clear();
        SelfUpgrade::allowed = true;
        OptionsTest::TearDown();
    }
};

TEST_F(ProcessSettingsTest, RunSettingsReachTheLowerLayers)
{
    driver::applyProcessSettings(build({"--download-retry-count", "7", "--ext-catalog-url",
                                        "http://ext.example/feed", "--disable-self-upgrade"}));
    EXPECT_EQ(7, Downloader::retryCount);
    EXPECT_EQ("http://ext.example/feed", BuildInfFile::extCatalogUrlSetting);
    EXPECT_FALSE(SelfUpgrade::allowed);

    driver::applyProcessSettings(build({}));
    EXPECT_EQ(3, Downloader::retryCount);
    EXPECT_EQ("", BuildInfFile::extCatalogUrlSetting);
    EXPECT_TRUE(SelfUpgrade::allowed);
}

// A build information file given as the source is read as a catalog of one
// release once the run's settings are applied.
TEST_F(ProcessSettingsTest, BuildFileAsTheSourceHasItsReader)
{
    TempDir dir;
    dir.write("tarvo.build.inf3",
              R"(<build os_name="Linux" os_vendor="Debian" os_version="12" os_arch="x86_64" environment=""
                        build_dir="dist">
                   <product id="tarvo"><release id="TARVO_12" name="Tarvo 12" version="12.0.18"/></product>
                   <component name="base" description="B"><vessiktemplate name="t"/></component>
                 </build>)");
    BuildManager::buildFileReader = nullptr;
    driver::applyProcessSettings(build({}));
    LocalCatalogFiles files(dir.path());
    BuildManager catalog(files, "tarvo.build.inf3");
    EXPECT_TRUE(catalog.findRelease("TARVO_12"));
}

TEST(MakersFaultTest, OnlyAMissingFileOnTheDefaultServerNeedsSupport)
{
    const std::string server = DEFAULT_UPDATE_SERVER;
    const struct {
        std::string url;
        int status;
        int supp;
    } cases[] = {
        {server + "products.inf3", 404, 3},
        {server + "products.inf3", 500, 2},
        {"http://mirror.example/products.inf3", 404, 2},
    };
    for (const auto& c : cases) {
        http_error e(1, 2, 1, 2, c.url, c.status);
        driver::markMakersFault(e);
        EXPECT_EQ(c.supp, e.supp) << c.url << " " << c.status;
    }
    error plain(1, 2, 1, 2);
    driver::markMakersFault(plain);
    EXPECT_EQ(2, plain.supp);
}

}  // namespace
