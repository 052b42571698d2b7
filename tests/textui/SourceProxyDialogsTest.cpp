// Pages 2 and 3: the update source and the proxy.
#include <gtest/gtest.h>

#include <memory>

#include "ConsoleFixture.h"
#include "messages/Text.h"
#include "support/TempDir.h"
#include "textui/Dialog.h"
#include "textui/TextDlgMaker.h"

namespace {

// A test types a whole session, runs the page to its end and reads the outcome from the dialog's
// source and targetDir. The default target is the value the cases expect back when nobody changes
// it.
class SourceDialogTest : public ConsoleTest {
protected:
    std::unique_ptr<DlgSource> make(const std::string& source, const std::string& target = "/var/tmp/dl")
    {
        return std::unique_ptr<DlgSource>(maker.makeSource(source, target));
    }
    // The source kind as both source lines show it.
    std::string kindLines(const char* kind) const
    {
        // Both lines are matched as one string, so they must be adjacent and name the same kind of
        // source.
        return text("source_product_source") + text(kind) + "\n" + text("source_system_source") + text(kind) + "\n";
    }
    TextDlgMaker maker;
};

TEST_F(SourceDialogTest, ChangesOfSourceAndTarget)
{
    TempDir dir;
    // A typed local path is checked for existence, so the medium case needs a real file. The path
    // before it does not exist and is asked again at the same prompt.
    const std::string catalog = dir.write("products.inf3", "<vendors/>");
    const struct Case {
        const char* what;
        std::string typed;
        std::string source, target;
        const char* kind;
    } cases[] = {
        {"another server, empty: the default server", "s\n3\n\nn\n", "https://updates.example/", "/var/tmp/dl",
         "source_from_tarvo"},
        {"another server", "s\n3\nhttp://mirror.example/tarvo/\nn\n", "http://mirror.example/tarvo/", "/var/tmp/dl",
         "source_from_network"},
        {"the official server", "s\n2\nn\n", "https://updates.example/", "/var/tmp/dl", "source_from_tarvo"},
        {"local medium", "s\n1\n/no/such/products.inf3\n" + catalog + "\nn\n", catalog, "/var/tmp/dl",
         "source_from_local"},
        // An empty path takes the target directory, unchecked.
        {"local medium, empty", "s\n1\n\nn\n", "/var/tmp/dl", "/var/tmp/dl", "source_from_local"},
        {"a location the source layer refuses", "s\n3\nfile://nowhere\n3\n\nn\n", "https://updates.example/",
         "/var/tmp/dl", "source_from_tarvo"},
        {"not a choice", "s\nx\n4\n\n2\nn\n", "https://updates.example/", "/var/tmp/dl", "source_from_tarvo"},
        {"target", "t\n/srv/dl\nn\n", "http://old.example/", "/srv/dl", "source_from_network"},
        {"target kept", "t\n\nn\n", "http://old.example/", "/var/tmp/dl", "source_from_network"},
    };
    for (const Case& c : cases) {
        // Every case gets a new dialog. Its starting address differs from the official server, so
        // a case that changes the source cannot pass by leaving it alone.
        std::unique_ptr<DlgSource> dialog = make("http://old.example/");
        type(c.typed);
        EXPECT_EQ(Dialog::NEXT, dialog->run()) << c.what;
        EXPECT_EQ(c.source, dialog->source) << c.what;
        EXPECT_EQ(c.target, dialog->targetDir) << c.what;
        const std::string page = screen().substr(screen().rfind(text("source_page_hdr")));
        EXPECT_NE(std::string::npos, page.find(kindLines(c.kind))) << c.what;
        // The target directory is shown exactly when the source is not local. Wrapping the literal
        // in std::string compares the text, since kind is a plain character pointer.
        EXPECT_EQ(c.kind != std::string("source_from_local"), page.find(text("source_target_dir")) != std::string::npos)
            << c.what;
    }
}

TEST_F(SourceDialogTest, RefusalsAndLeaving)
{
    std::unique_ptr<DlgSource> dialog = make("/mnt/media");
    type("s\nx\n3\n\np\n");
    EXPECT_EQ(Dialog::PREVIOUS, dialog->run());
    // The question once; the refusal on its own line, no Enter awaited.
    EXPECT_EQ(1u, count(screen(), text("source_select_source")));
    // The refusal is followed directly by the question for the address: after x the choice is read
    // again without being printed again, and 3 leads on.
    EXPECT_EQ(1u, count(screen(), text("wizard_listed_only") + "\n" + text("source_enter_url")));
    // On the page itself a wrong letter does wait for Enter. The empty line supplies it, and q
    // then quits.
    type("x\n\nq\n");
    EXPECT_EQ(Dialog::QUIT, dialog->run());
    EXPECT_EQ(1u, count(screen(), text("wizard_listed_only") + "\n" + text("message_press_enter")));
}

class ProxyDialogTest : public ConsoleTest {
protected:
    TextDlgMaker maker;
};

TEST_F(ProxyDialogTest, ServerAndAuthentication)
{
    // The port is set even though there is no host, so 3128 is what an empty answer to the port
    // question keeps.
    Downloader::Proxy none{"", 3128, "", ""};
    // Passwords are kept apart from the typed lines because they are read from a separate queue,
    // twice for one password. A host without a dot, such as "proxy", is asked again.
    const struct Case {
        const char* what;
        std::string typed;
        std::vector<std::string> passwords;
        Downloader::Proxy proxy;
        std::string shown;
    } cases[] = {
        {"no host", "s\n\nn\n", {}, none, text("proxy_no_proxy")},
        {"host with the default port", "s\n192.0.2.10\n\nn\n", {}, {"192.0.2.10", 3128, "", ""},
         text("proxy_proxy_host") + "192.0.2.10:3128\n" + text("proxy_no_auth")},
        {"host and port", "s\nproxy\nproxy.example\n8080\nn\n", {}, {"proxy.example", 8080, "", ""},
         text("proxy_proxy_host") + "proxy.example:8080\n"},
        {"authentication", "s\nproxy.example\n\na\nbob\nn\n", {"pw1", "pw1"}, {"proxy.example", 3128, "bob", "pw1"},
         text("proxy_auth") + "bob\n"},
    };
    for (const Case& c : cases) {
        std::unique_ptr<DlgProxy> dialog(maker.makeProxy(none));
        type(c.typed);
        passwords.assign(c.passwords.begin(), c.passwords.end());
        EXPECT_EQ(Dialog::NEXT, dialog->run()) << c.what;
        EXPECT_TRUE(c.proxy == dialog->proxy) << c.what << ": " << dialog->proxy.host << ":" << dialog->proxy.port;
        const std::string page = screen().substr(screen().rfind(text("proxy_page_hdr")));
        EXPECT_NE(std::string::npos, page.find(c.shown)) << c.what << "\n" << page;
        // Searches the whole screen and not just the last page, so a password echoed at its prompt
        // is caught too.
        EXPECT_EQ(std::string::npos, screen().find("pw1")) << c.what;
    }
}

TEST_F(ProxyDialogTest, APortOutsideOneTo65535IsAskedAgain)
{
    std::unique_ptr<DlgProxy> dialog(maker.makeProxy({"", 3128, "", ""}));
    // Tries values on both sides of the range and ends with 65535, the highest valid port.
    type("s\nproxy.example\n70000\n0\n-1\n65535\nn\n");
    EXPECT_EQ(Dialog::NEXT, dialog->run());
    // The outer parentheses are needed: the preprocessor would otherwise split the braced
    // initializer at its commas into several macro arguments.
    EXPECT_TRUE((Downloader::Proxy{"proxy.example", 65535, "", ""}) == dialog->proxy) << dialog->proxy.port;
    // Each refusal says what a port is, not how to pick a menu item.
    EXPECT_EQ(0u, count(screen(), text("wizard_invalid_input"))) << screen();
    for (const char* port : {"70000", "0", "-1"})
        EXPECT_EQ(1u, count(screen(), formatText("err_proxy_port_arg", {port, "proxy.example"}))) << port;
    // Three refused values and the accepted one make four prompts.
    EXPECT_EQ(4u, count(screen(), text("proxy_enter_port"))) << screen();
}

// Clearing the host switches the proxy off but leaves port, user and password as they were. The
// change also holds when the page is left backwards.
TEST_F(ProxyDialogTest, AnEmptyHostKeepsTheRest)
{
    std::unique_ptr<DlgProxy> dialog(maker.makeProxy({"proxy.example", 8080, "bob", "pw"}));
    type("s\n\np\n");
    EXPECT_EQ(Dialog::PREVIOUS, dialog->run());
    EXPECT_TRUE((Downloader::Proxy{"", 8080, "bob", "pw"}) == dialog->proxy);
    EXPECT_NE(std::string::npos, screen().rfind(text("proxy_no_proxy")));
    // No port is asked without a host.
    EXPECT_EQ(std::string::npos, screen().find(text("proxy_enter_port")));
}

}  // namespace
