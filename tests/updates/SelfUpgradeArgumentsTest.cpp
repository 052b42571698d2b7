/*
 * Checks the command line that a restarted copy of the program gets, so that it carries on with
 * the same source, target, proxy and selected releases. The tests set the static argument lists of
 * SelfUpgrade, call get_arguments_with_state and compare the joined result as one string, so the
 * order of the options matters too. The proxy password is left out of the arguments and kept in a
 * static field instead, which is why the fixture clears these fields around each test.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalog/BuildManager.h"
#include "catalog/Product.h"
#include "catalog/Release.h"
#include "common/StringUtils.h"
#include "fetch/SourceUrl.h"
#include "common/Log.h"
#include "support/UpdateServerFixture.h"
#include "updates/SelfUpgrade.h"

namespace {

using namespace updateserver;

class SelfUpgradeArgumentsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Log::reset();
        Log::stderr_level = -1;
        // The two lists differ in the password option. The expected lines start with the restart
        // list, so a mix-up of the two would show.
        SelfUpgrade::programArguments = {"/usr/sbin/qi", "--proxy-password", "pw", "--no-daemon"};
        SelfUpgrade::restartArguments = {"/usr/sbin/qi", "--no-daemon"};
        SelfUpgrade::handoverPassword.clear();
        // The port is set but the host is empty, and then no proxy option is written at all.
        proxy = Downloader::Proxy{"", 3128, "", ""};
    }
    void TearDown() override
    {
        SelfUpgrade::programArguments.clear();
        SelfUpgrade::restartArguments.clear();
        SelfUpgrade::handoverPassword.clear();
    }
    std::string arguments(checked_autoclean_pointer<BuildManager>& catalog)
    {
        return joined(SelfUpgrade::get_arguments_with_state("textUI", SourceUrl("/srv/up/products.inf3"),
                                                            "/root/q", proxy, catalog),
                      " ");
    }
    Downloader::Proxy proxy;
};

TEST_F(SelfUpgradeArgumentsTest, SelectedReleasesNameTheirProductOnlyWhenNeeded)
{
    const std::string start = "/usr/sbin/qi --no-daemon --source /srv/up/products.inf3 --target /root/q";
    const std::string end = " --disable-browser --set-user-interaction-mode textUI";
    // The default product is tarvo, and a product option is written only when the product changes
    // from the current one. So T1 and T2 need none, M1 after T1 needs mail, and T2 after M1 needs
    // tarvo named again.
    const struct {
        const char* what;
        std::vector<std::string> products;  // in catalog order
        std::vector<std::string> selected;
        const char* releases;
    } cases[] = {
        {"default product only", {"tarvo", "mail"}, {"T1", "T2"}, " --select-release-id T1 --select-release-id T2"},
        {"default product first", {"tarvo", "mail"}, {"T1", "M1"},
         " --select-release-id T1 --select-product-id mail --select-release-id M1"},
        {"second product only", {"tarvo", "mail"}, {"M2"}, " --select-product-id mail --select-release-id M2"},
        {"default product later", {"mail", "tarvo"}, {"M1", "T2"},
         " --select-product-id mail --select-release-id M1 --select-product-id tarvo --select-release-id T2"},
        {"nothing selected", {"tarvo"}, {}, ""},
    };
    for (const auto& c : cases) {
        UpdateServer server;
        for (const std::string& p : c.products) {
            // Release ids consist of a letter for the product and a number, so T2 is the second
            // release of tarvo and M1 the first of mail.
            std::string r = p == "tarvo" ? "T" : "M";
            server.product(p, {{r + "1", "1.0", {debian12("b.inf3")}}, {r + "2", "2.0", {debian12("b.inf3")}}});
        }
        checked_autoclean_pointer<BuildManager> catalog(server.catalog().release());
        for (const std::shared_ptr<Release>& release : catalog->getReleases())
            for (const std::string& id : c.selected)
                release->selected = release->selected || release->id == id;
        EXPECT_EQ(start + c.releases + end, arguments(catalog)) << c.what;
    }
}

TEST_F(SelfUpgradeArgumentsTest, ProxyPasswordGoesToTheEnvironmentOnly)
{
    // Without a catalog there are no releases to name, so the arguments hold only the state and
    // the proxy.
    checked_autoclean_pointer<BuildManager> none;
    proxy = Downloader::Proxy{"proxy.lan", 8080, "op", "s3cret"};
    std::string args = arguments(none);
    EXPECT_EQ("/usr/sbin/qi --no-daemon --source /srv/up/products.inf3 --target /root/q --proxy-host proxy.lan "
              "--proxy-port 8080 --proxy-user op --disable-browser --set-user-interaction-mode textUI",
              args);
    EXPECT_EQ("s3cret", SelfUpgrade::handoverPassword);

    // A port the command line would refuse is left to the restarted copy's
    // default rather than keep it from starting.
    proxy = Downloader::Proxy{"proxy.lan", 0, "", ""};
    // Port 0 and an empty user each leave out their own option, while the host is still passed on.
    EXPECT_EQ("/usr/sbin/qi --no-daemon --source /srv/up/products.inf3 --target /root/q --proxy-host proxy.lan "
              "--disable-browser --set-user-interaction-mode textUI",
              arguments(none));
}

}  // namespace
