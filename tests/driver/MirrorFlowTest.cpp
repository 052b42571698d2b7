#include "driver/OptionsFixture.h"

#include <sys/stat.h>

#include "driver/Flows.h"
#include "messages/Text.h"
#include "support/HttpServer.h"
#include "support/UpdateServerFixture.h"

namespace {

class MirrorFlowTest : public OptionsTest {
protected:
    void TearDown() override
    {
        Options::saveProgramArguments(0, nullptr);
        Options::resetInstance();
        OptionsTest::TearDown();
    }

    // Runs the mirroring flow as the program would for these options; the
    // text of its error, "" when it succeeds.
    static std::string mirror(std::vector<std::string> args)
    {
        useCommandLine(args);
        try {
            driver::mirror();
        } catch (const error& e) {
            return e.getText();
        }
        return "";
    }
};

TEST_F(MirrorFlowTest, MirrorsARemoteSourceAndRefusesALocalOne)
{
    updateserver::UpdateServer server;
    server.product("p", {{"r1", "1.0", {updateserver::centos7("build.inf3")}}});
    server.build("p/build.inf3", updateserver::BuildFile("CentOS", "7", "p", "r1", "1.0")
                                     .with("<component name=\"base\" description=\"Base\"><keypackages>"
                                           "<keypackage name=\"p-core\"/></keypackages></component>"));
    server.catalog();
    HttpServer http([&](const HttpServer::Request& q) { return HttpServer::fileUnder(server.path(), q); });
    TempDir target;
    const std::vector<std::string> request = {"--target", target.path(), "--select-release-id", "r1",
                                              "--mirror-os", "build.inf3"};

    std::vector<std::string> args = request;
    args.insert(args.begin(), {"--source", server.path()});
    EXPECT_EQ(text("err_mirr_src") + "\n", mirror(args));
    EXPECT_FALSE(fileops::exists(target / "products.inf3"));

    args = request;
    args.insert(args.begin(), {"--source", http.url("/")});
    EXPECT_EQ("", mirror(args));
    EXPECT_EQ(readFile(server.path() + "/p/build.inf3"), readFile(target / "p/build.inf3"));
    EXPECT_TRUE(fileops::is_file(target / "p/versions.inf3"));
}

} // namespace
