#include <gtest/gtest.h>

#include "catalog/Downloader.h"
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

}  // namespace
