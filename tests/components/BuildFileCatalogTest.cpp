/*
 * Writes one build information file into a temporary directory, loads it as a catalog through
 * BuildManager and follows the result from product to release to build.
 */
#include <gtest/gtest.h>

#include "catalog/Build.h"
#include "catalog/BuildManager.h"
#include "catalog/CatalogFiles.h"
#include "catalog/Product.h"
#include "catalog/Release.h"
#include "common/Log.h"
#include "components/BuildInfFile.h"
#include "support/TempDir.h"

namespace {

// A source that is a single build information file makes a catalog of one
// product, one release and one build.
TEST(BuildFileCatalog, OneProductReleaseAndBuild)
{
    Log::reset();
    Log::stderr_level = -1;
    TempDir dir;
    dir.write("tarvo.build.inf3",
              R"(<build os_name="Linux" os_vendor="Debian" os_version="12" os_arch="x86_64" environment=""
                        os_release_name="bookworm" build_dir="dist">
                   <product id="tarvo"><keypackages><keypackage>tarvo-core</keypackage></keypackages>
                     <release id="TARVO_12" name="Tarvo 12" version="12.0.18"/></product>
                   <component name="base" description="B"><vessiktemplate name="t"/></component>
                 </build>)");
    // BuildManager reaches the file parser through this static pointer, so it must be set before
    // the catalog is constructed. It is cleared straight afterwards, so that it does not leak into
    // other tests.
    BuildManager::buildFileReader = &BuildInfFile::summarize;
    LocalCatalogFiles files(dir.path());
    BuildManager catalog(files, "tarvo.build.inf3");
    BuildManager::buildFileReader = nullptr;

    std::shared_ptr<Product> product = catalog.getProduct("tarvo");
    ASSERT_TRUE(product);
    // The product element carries only an id, so this name is derived and not read from the file.
    EXPECT_EQ(product->name, "Tarvo");
    EXPECT_EQ(product->keypackages, (std::vector<std::vector<std::string> >{{"tarvo-core"}}));
    std::shared_ptr<Release> release = catalog.findRelease("TARVO_12");
    ASSERT_TRUE(release);
    EXPECT_EQ(release->name, "Tarvo 12");
    ASSERT_EQ(release->builds.size(), 1u);
    EXPECT_EQ(release->builds[0]->os_release_name, "bookworm");
    // config keeps the name as given to the catalog, without the temporary directory in front.
    EXPECT_EQ(release->builds[0]->config, "tarvo.build.inf3");
    Log::reset();
}

} // namespace
