#include <gtest/gtest.h>

#include "catalog/Downloader.h"
#include "catalog/http_error.h"
#include "components/BuildInfFile.h"
#include "driver/Run.h"
#include "OptionsFixture.h"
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
