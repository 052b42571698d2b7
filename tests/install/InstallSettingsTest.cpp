/*
 * Checks when packages of a source must carry a signature. A small build description is written to
 * a temporary directory and loaded into a Build that a product source and a third-party source
 * share. The checks build on each other, as each asks signatureRequired again after one setting
 * has changed.
 */
#include <gtest/gtest.h>

#include <memory>

#include "catalog/Build.h"
#include "fetch/FileFetcher.h"
#include "fetch/SourceUrl.h"
#include "common/LogCapture.h"
#include "common/Opsys.h"
#include "components/BuildInfFile.h"
#include "install/InstallSettings.h"
#include "packages/Repository.h"
#include "components/SourceDistTarvo.h"
#include "support/TempDir.h"

namespace {

// Signature checks follow the product build's gpgcheck unless the run skips them.
TEST(InstallSettings, ProductBuildsWithGpgcheckAskForSignatures)
{
    LogCapture log;
    TempDir dir;
    dir.write("build.inf3",
              "<build os_name=\"Linux\" os_vendor=\"CentOS\" os_version=\"7\" os_arch=\"x86_64\" environment=\"\" "
              "build_dir=\"dist\" headers_file=\"headers.gz\"><product id=\"tarvo\"><release id=\"10.5\"/></product>"
              "<thirdparty thirdparty_dir=\"tp\" headers_file=\"h.gz\"/>"
              "<component name=\"base\" description=\"Core\"><keypackages><keypackage name=\"foo\"/></keypackages>"
              "</component></build>");
    auto build = std::make_shared<Build>(nullptr, "Linux", "CentOS", "7", "x86_64", "", "", "build.inf3", "");
    // The build information is attached by hand from the file just written.
    build->build_info = std::make_shared<BuildInfFile>(dir / "build.inf3", "build.inf3",
                                                       Opsys("Linux", "CentOS", "7", "x86_64", ""));
    Repository repository;
    FileFetcher fetcher(SourceUrl(dir.path()), dir.path());
    SourceDistTarvo dist(&repository, fetcher, build);
    SourceTarvo thirdparty(&repository, fetcher, build, 't');

    EXPECT_FALSE(InstallSettings::signatureRequired(&dist));
    // Switches the check on for the product source. Before this call the same source asked for
    // none.
    dist.setParams(1, "KEY");
    EXPECT_TRUE(InstallSettings::signatureRequired(&dist));
    // The third-party source shares the build but is not affected by its signature setting.
    EXPECT_FALSE(InstallSettings::signatureRequired(&thirdparty));
    EXPECT_FALSE(InstallSettings::signatureRequired(nullptr));
    InstallSettings::skipGpgCheck = true;
    EXPECT_FALSE(InstallSettings::signatureRequired(&dist));
    // The flag is static, so it is put back for the tests that run after this one.
    InstallSettings::skipGpgCheck = false;
}

}  // namespace
