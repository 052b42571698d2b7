/*
 * Checks both directions of the XML exchange with the web pages: the answers a BackendProtocol
 * builds, and the readers that turn request documents into values. For an answer, newAnswer starts
 * a quillomat root with status ok, the send methods and warnings fill it, and getAnswer finishes
 * it, deciding then whether waiting warnings go in. rootText prints the result as one string for
 * comparison. Refused preferences come back as a copy of the request with errors added and the new
 * password left out. The last tests send settings and installation progress.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <tinyxml.h>

#include "fetch/tinybind.h"
#include "common/error.h"
#include "components/ComponentTreeFixture.h"
#include "components/SettingsFixture.h"
#include "install/ProductsProgress.h"
#include "webui/BackendProtocol.h"
#include "webui/WebUiTransport.h"

namespace {

// Handed to the constructor, it is the address that answers report as type tarvo, and the one a
// request of that type selects.
const char* const DEFAULT_SOURCE = "http://updates.tarvo.test/products.inf3";

// A request document from the text inside <request>.
class Request {
public:
    // The requests quote attributes with single quotes, which XML allows, so the C++ strings need
    // no escapes.
    explicit Request(const std::string& inner)
    {
        document.Parse(("<request>" + inner + "</request>").c_str());
        // EXPECT and not ASSERT, which returns from the function and so cannot be used in a
        // constructor.
        EXPECT_FALSE(document.Error()) << inner;
    }
    // The document owns the element, so the pointer is good as long as this Request lives.
    TiXmlElement* root() { return document.RootElement(); }

private:
    TiXmlDocument document;
};

// The answer's root as text, without the declaration.
std::string rootText(BackendProtocol& protocol)
{
    // Stream printing leaves out line breaks and indents. getAnswer is more than a getter: it puts
    // waiting warnings into the answer and may change its status, so printing has an effect on the
    // protocol.
    TiXmlPrinter printer;
    printer.SetStreamPrinting();
    protocol.getAnswer().RootElement()->Accept(&printer);
    return printer.CStr();
}

TEST(BackendProtocolTest, WarningsWaitForAnAnswerThatCanCarryThem)
{
    // Warnings go into an answer with status ok or warning, which then has status warning. A page,
    // data or log body keeps them out even under ok, and so do the statuses error and bad_values.
    struct Case {
        const char* status;
        const char* body;  // first child of the root, or null
        bool carried;
    } cases[] = {
        {"ok", nullptr, true},        {"ok", "products", true}, {"warning", "examine", true},
        {"ok", "page", false},        {"ok", "data", false},    {"ok", "log", false},
        {"error", nullptr, false},    {"bad_values", nullptr, false},
    };
    for (const Case& c : cases) {
        BackendProtocol protocol;
        protocol.newAnswer();
        // Both ways of adding end in the same answer, in the order of the calls.
        protocol.addAnswerWarning("first");
        protocol.addWarning("second");
        // Status and body are set after the warnings were added, so the choice cannot be made
        // before getAnswer.
        protocol.getRoot()->SetAttribute("status", c.status);
        if (c.body)
            protocol.getRoot()->LinkEndChild(new TiXmlElement(c.body));
        std::string text = rootText(protocol);
        std::string expected = c.carried ? "status=\"warning\"" : std::string("status=\"") + c.status + "\"";
        EXPECT_NE(std::string::npos, text.find(expected)) << text;
        EXPECT_EQ(c.carried, text.find("<warning>first</warning><warning>second</warning>") != std::string::npos)
            << text;
        // What was not carried goes with the next plain answer.
        protocol.newAnswer();
        // The other half of the rule: a warning that was carried must not come a second time.
        EXPECT_EQ(!c.carried, rootText(protocol).find("<warning>first</warning>") != std::string::npos);
    }
    // Without newAnswer there is no answer to add to or to finish, and both calls throw.
    BackendProtocol empty;
    EXPECT_THROW(empty.addAnswerWarning("x"), error);
    EXPECT_THROW(empty.getAnswer(), error);
}

// A warning may quote bytes from a server or a command in any encoding; the
// answer is read as UTF-8, so what is not UTF-8 is replaced, not passed on.
TEST(BackendProtocolTest, WarningsThatAreNoUtf8LeaveTheAnswerReadable)
{
    // Each byte that is part of no valid sequence becomes one U+FFFD, written ef bf bd: two for c0
    // a0, three for the surrogate ed a0 80, and three for f0 9f 98, whose fourth byte is missing.
    // The valid two, three and four byte sequences of the last row pass unchanged.
    const struct {
        std::string warning;
        std::string read;
    } cases[] = {
        {"Paket fehlt: \xe8", "Paket fehlt: \xef\xbf\xbd"},
        {"\xc0\xa0 overlong, \xed\xa0\x80 surrogate", "\xef\xbf\xbd\xef\xbf\xbd overlong, \xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd surrogate"},
        {"cut \xf0\x9f\x98", "cut \xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
        {"Mise \xc3\xa0 niveau \xe2\x80\x94 \xf0\x9f\x98\x80", "Mise \xc3\xa0 niveau \xe2\x80\x94 \xf0\x9f\x98\x80"},
    };
    for (const auto& c : cases) {
        BackendProtocol protocol;
        protocol.newAnswer();
        protocol.addAnswerWarning(c.warning);
        TiXmlPrinter printer;
        protocol.getAnswer().Accept(&printer);
        TiXmlDocument read;
        // Read back and not just searched: a bad byte could also make the parser misread what
        // follows it.
        tinybind::parse(read, printer.CStr());
        ASSERT_FALSE(read.Error()) << c.warning << ": " << read.ErrorDesc();
        const TiXmlElement* warning = read.RootElement()->FirstChildElement("warning");
        // GetText gives null for an element that does not start with text, so it is checked before
        // the comparison.
        ASSERT_TRUE(warning && warning->GetText()) << printer.CStr();
        EXPECT_EQ(c.read, warning->GetText());
    }
}

// The ids of the elements of that name below element, in document order.
std::vector<std::string> idsOf(const TiXmlElement* element, const std::string& name)
{
    // Walks depth first: a child's own id, then those below it, then its next sibling. A child
    // that has another name or no id adds nothing itself, but is still searched. The element
    // passed in is not tested.
    std::vector<std::string> ids;
    for (const TiXmlElement* child = element->FirstChildElement(); child; child = child->NextSiblingElement()) {
        if (child->ValueStr() == name && child->Attribute("id"))
            ids.push_back(child->Attribute("id"));
        std::vector<std::string> below = idsOf(child, name);
        ids.insert(ids.end(), below.begin(), below.end());
    }
    return ids;
}

// A description from a catalog may end in a byte that is no UTF-8 (a
// Latin-1 letter); the page that reads the answer as UTF-8 still finds
// every component and product after it.
TEST(BackendProtocolTest, ComponentsAfterADescriptionThatIsNoUtf8AreRead)
{
    TreeFixture tree;
    tree.top("smtp", TreeFixture::I, "mail");
    // e9 would start a three byte sequence in UTF-8, so a reader that trusts it also takes the
    // closing quote and the character after it, and loses its place in the markup.
    tree.top("imap", TreeFixture::I, "mail")->description = "Serveur de courrier \xe9";
    tree.in(tree.group("web", nullptr, "mail"), "webmail", TreeFixture::I);
    tree.top("relay", TreeFixture::I, "Relay");
    BackendProtocol protocol;
    protocol.newAnswer();
    protocol.sendComponents(&tree.manager, {});

    // Read as the web server child reads an answer.
    TiXmlDocument read;
    read.Parse(printCompact(protocol.getAnswer()).c_str());
    EXPECT_FALSE(read.Error()) << read.ErrorDesc();
    ASSERT_TRUE(read.RootElement());
    EXPECT_EQ((std::vector<std::string>{"mail", "Relay"}), idsOf(read.RootElement(), "product"));
    // imap has the bad description, and the two components after it are still there. webmail is
    // found inside its group, while the group itself is not listed as a component.
    EXPECT_EQ((std::vector<std::string>{"smtp", "imap", "webmail", "relay"}), idsOf(read.RootElement(), "component"));
    std::string text = printCompact(read);
    // The rest of the description is kept; the last byte alone is replaced.
    EXPECT_NE(std::string::npos, text.find("description=\"Serveur de courrier \xef\xbf\xbd\"")) << text;
}

TEST(BackendProtocolTest, ErrorsKeepTheBodyAndNameTheirClass)
{
    BackendProtocol protocol;
    protocol.newAnswer();
    protocol.sendCurrentPage("params");
    // Changes the attributes of the root and leaves the page sent before as its body.
    protocol.sendError("it broke", "internal");
    EXPECT_EQ("<quillomat status=\"error\" error_message=\"it broke\" error_class=\"internal\"><page id=\"params\" "
              "/></quillomat>",
              rootText(protocol));
    // Starts over: neither the error attributes nor the page of the previous answer may remain.
    protocol.newAnswer();
    protocol.sendBadPage("");
    EXPECT_EQ("<quillomat status=\"bad_page\"><page id=\"\" /></quillomat>", rootText(protocol));
}

TEST(BackendProtocolTest, RequestReaders)
{
    {
        Request r("<command value='component_selection'/><products><product id='tarvo'><components>"
                  "<component id='mail' state='install'/><component id='dns' state='Install'/>"
                  "<component id='old' state='remove'/></components></product><product id='other'>"
                  "<components/></product></products><reinstall_old_patch confirm='yes'/>");
        // Both products give an entry, although the second has no components. dns ends up in
        // neither list.
        std::vector<BackendProtocol::ComponentSelection> list = BackendProtocol::parseComponentSelection(r.root());
        ASSERT_EQ(2u, list.size());
        EXPECT_EQ("tarvo", list[0].product_id);
        EXPECT_EQ(std::vector<std::string>{"mail"}, list[0].install_names);  // "Install" is no state
        EXPECT_EQ(std::vector<std::string>{"old"}, list[0].remove_names);
        // The return value tells whether the element is there, the argument receives its confirm
        // value. Starting from false shows that it is written.
        bool confirm = false;
        EXPECT_TRUE(BackendProtocol::parseConfirmReinstallOldPatch(r.root(), confirm));
        EXPECT_TRUE(confirm);
    }
    {
        // The product comes twice and its settings are merged under one id; for a setting given
        // twice, here a with 1 and then 2, the last value wins.
        Request r("<products><product id='p'><settings><setting id='a' value='1'/><setting id='a' value='2'/>"
                  "</settings></product><product id='p'><settings><setting id='b' value='x'/></settings></product>"
                  "</products>");
        BackendProtocol::ComponentParams params = BackendProtocol::parseComponentParams(r.root());
        EXPECT_EQ("2", params["p"]["a"]);
        EXPECT_EQ("x", params["p"]["b"]);
        // Starts as true to show that a missing element leaves the argument alone.
        bool confirm = true;
        EXPECT_FALSE(BackendProtocol::parseConfirmReinstallOldPatch(r.root(), confirm));
        EXPECT_TRUE(confirm);
    }
    {
        // A product without a settings element is refused and not read as one with no settings.
        Request r("<products><product id='p'/></products>");
        EXPECT_THROW(BackendProtocol::parseComponentParams(r.root()), error);
    }
    {
        // maybe is no boolean and raises tinybind::err, while the missing log size below raises
        // error. A caller of these readers has to expect both types.
        Request r("<command value='get_product_icon' prod_id='tarvo' enabled='maybe'/>");
        EXPECT_THROW(BackendProtocol::parseProductIconRequest(r.root()), tinybind::err);
        Request l("<command value='get_log' size='1000000'/>");
        EXPECT_EQ(1000000, BackendProtocol::parseLogRequest(l.root()));
        Request empty("<command value='get_log'/>");
        EXPECT_THROW(BackendProtocol::parseLogRequest(empty.root()), error);
    }
    {
        Request r("<command value='set_locale'/>");
        try {
            BackendProtocol::parseSetLocale(r.root());
            FAIL() << "no locale element";
        } catch (error& e) {
            // Position 0: the text begins with the name of the request, and the cause follows.
            EXPECT_EQ(0u, e.getText().find("Invalid 'set_locale' request: ")) << e.getText();
        }
    }
}

TEST(BackendProtocolTest, PreferencesNeverCarryTheProxyPassword)
{
    // The form of the source picks its type: the default address is tarvo, a plain path is local,
    // and a URL is a mirror, even a file URL. Without a host the proxy is reported as not in use
    // and its user is left out, as the third row shows.
    struct Case {
        const char* source;
        const char* host;
        const char* user;
        const char* expected;
    } cases[] = {
        {DEFAULT_SOURCE, "", "", "<source type=\"tarvo\"><target path=\"/t\" /></source><proxy use=\"false\" />"},
        {"/srv/mirror/products.inf3", "proxy.test", "bob",
         "<source type=\"local\"><source path=\"/srv/mirror/products.inf3\" /><target path=\"/t\" /></source>"
         "<proxy use=\"true\" host=\"proxy.test\" port=\"8080\"><auth user=\"bob\" /></proxy>"},
        {"file:///srv/mirror/products.inf3", "", "bob",
         "<source type=\"mirror\"><mirror src=\"file:///srv/mirror/products.inf3\" /><target path=\"/t\" />"
         "</source><proxy use=\"false\" />"},
    };
    for (const Case& c : cases) {
        BackendProtocol protocol(DEFAULT_SOURCE);
        protocol.newAnswer();
        Downloader::Proxy proxy;
        proxy.host = c.host;
        proxy.port = 8080;
        proxy.user = c.user;
        // Set in every row, so that each kind of answer is searched for it, with the proxy in use
        // or not.
        proxy.password = "s3cret";
        protocol.sendPreferences(c.source, false, "/t", proxy);
        std::string text = rootText(protocol);
        EXPECT_NE(std::string::npos, text.find(c.expected)) << text;
        EXPECT_EQ(std::string::npos, text.find("s3cret")) << text;
    }

    // A lock says when it comes from the command line, not the rc file.
    const struct {
        bool locked, byCommandLine;
        const char* source;
    } locks[] = {
        {true, true, "<source type=\"mirror\" locked=\"true\" locked_by=\"command_line\">"},
        {true, false, "<source type=\"mirror\" locked=\"true\">"},
        {false, true, "<source type=\"mirror\">"},
    };
    // The command line flag says nothing by itself: the last row sets it without a lock, and the
    // source gets neither attribute.
    for (const auto& l : locks) {
        BackendProtocol protocol(DEFAULT_SOURCE);
        protocol.newAnswer();
        protocol.sendPreferences("http://mirror.test/products.inf3", l.locked, "/t", Downloader::Proxy(),
                                 l.byCommandLine);
        std::string text = rootText(protocol);
        EXPECT_NE(std::string::npos, text.find(l.source)) << text;
    }
}

TEST(BackendProtocolTest, PreferencesRequests)
{
    // The stored values a request starts from. What a request does not mention must come out
    // unchanged, so a row about the proxy still expects /old/products.inf3.
    BackendProtocol::PreferencesRequest current;
    current.source = "/old/products.inf3";
    current.target = "/old-target";
    current.proxy_host = "proxy.test";
    current.proxy_port = 3128;
    current.proxy_user = "bob";
    current.proxy_password = "kept";
    struct Case {
        const char* request;
        bool valid;
        const char* errorText;  // of the bad_values copy
        // This and the next three fields are the values after the call, also for a refused
        // request. What was read before the error has already been written: with port 80a the host
        // is p, while the user is still bob.
        const char* host;
        const char* user;
        const char* password;
        const char* source;
    } cases[] = {
        {"<source type=''><target path='/tmp'/></source>", false, "<error>Attribute &apos;type&apos; is empty</error>",
         "proxy.test", "bob", "kept", "/old/products.inf3"},
        {"<source type='ftp'><target path='/tmp'/></source>", false, "<error>Invalid source type: ftp</error>",
         "proxy.test", "bob", "kept", "/old/products.inf3"},
        {"<source type='local'><source path='/new/products.inf3'/></source>", false, "<error>XML error: ",
         "proxy.test", "bob", "kept", "/new/products.inf3"},
        {"<ports use='system'><target path='/usr/ports'/><master_site_override/></ports>", false,
         "<error>XML error: ", "proxy.test", "bob", "kept", "/old/products.inf3"},
        {"<source type='tarvo'><target path='/t'/></source>", true, "", "proxy.test", "bob", "kept", DEFAULT_SOURCE},
        // An empty password keeps the stored one; the user is replaced.
        {"<proxy use='true' host='p2' port='81'><auth use='true' user='eve' password=''/></proxy>", true, "", "p2",
         "eve", "kept", "/old/products.inf3"},
        // The proxy switched off; credentials not in use keep the stored ones.
        {"<proxy use='false' host='p2' port='81'/>", true, "", "", "", "", "/old/products.inf3"},
        {"<proxy use='true' host='p2' port='81'><auth use='false' user='eve'/></proxy>", true, "", "p2", "bob",
         "kept", "/old/products.inf3"},
        // A bad values answer does not echo a new password.
        {"<source type=''><target path='/t'/></source><proxy use='true' host='p2' port='81'>"
         "<auth use='true' user='eve' password='n3w'/></proxy>",
         false, "<auth use=\"true\" user=\"eve\" />", "p2", "eve", "n3w", "/old/products.inf3"},
        // A port as typed into the page; the host read before it stays.
        {"<proxy use='true' host='p' port='80a'/>", false,
         "<proxy use=\"true\" host=\"p\" port=\"80a\"><error>Incorrect proxy port &apos;80a&apos; for p.", "p",
         "bob", "kept", "/old/products.inf3"},
        // A number the downloads cannot use is refused as well.
        {"<proxy use='true' host='p' port='70000'/>", false, "<error>Incorrect proxy port &apos;70000&apos; for p.",
         "p", "bob", "kept", "/old/products.inf3"},
        {"<proxy use='true' host='p' port='0'/>", false, "<error>Incorrect proxy port &apos;0&apos; for p.", "p",
         "bob", "kept", "/old/products.inf3"},
    };
    for (const Case& c : cases) {
        BackendProtocol protocol(DEFAULT_SOURCE);
        protocol.newAnswer();
        Request r(std::string("<preferences>") + c.request + "</preferences>");
        // A fresh copy for each row, since the call writes into it even when it refuses the
        // request.
        BackendProtocol::PreferencesRequest values = current;
        EXPECT_EQ(c.valid, protocol.parsePreferences(r.root()->FirstChildElement(), values)) << c.request;
        std::string text = rootText(protocol);
        if (c.valid) {
            // Accepted preferences add nothing to the answer; the copy of the request is made for
            // refused ones.
            EXPECT_EQ("<quillomat status=\"ok\" />", text);
        } else {
            EXPECT_NE(std::string::npos, text.find("status=\"bad_values\"")) << text;
            EXPECT_NE(std::string::npos, text.find(c.errorText)) << text;
            // n3w is the password in one of the refused requests; the copy shows its user but not
            // the password.
            EXPECT_EQ(std::string::npos, text.find("n3w")) << text;
        }
        EXPECT_EQ(c.host, values.proxy_host) << c.request;
        EXPECT_EQ(c.user, values.proxy_user) << c.request;
        EXPECT_EQ(c.password, values.proxy_password) << c.request;
        EXPECT_EQ(c.source, values.source) << c.request;
    }
}

// As on the command line: a whole number from 1 to 65535, leading zeros
// or not.
TEST(BackendProtocolTest, ProxyPortIsAWholeNumberFrom1To65535)
{
    // Leading zeros do not count, however many: 0000065535 is 65535, while 065536 is one over the
    // limit. A space between digits refuses the port.
    const struct {
        const char* port;
        int read;  // 0: refused
    } cases[] = {{"80", 80}, {"000080", 80}, {"0000065535", 65535}, {"", 0}, {"00000", 0}, {"065536", 0}, {"8 0", 0}};
    for (const auto& c : cases) {
        BackendProtocol protocol(DEFAULT_SOURCE);
        protocol.newAnswer();
        Request r(std::string("<preferences><proxy use='true' host='p' port='") + c.port + "'/></preferences>");
        BackendProtocol::PreferencesRequest values;
        // No row yields -1, so the 0 expected for an empty port must have been written by the
        // call.
        values.proxy_port = -1;
        bool valid = protocol.parsePreferences(r.root()->FirstChildElement(), values);
        // A read of 0 means refused, except for the empty port, which is accepted and gives 0.
        bool accepted = c.read != 0 || !*c.port;
        EXPECT_EQ(accepted, valid) << c.port;
        if (accepted) {
            EXPECT_EQ(c.read, values.proxy_port) << c.port;
        }
    }
}

TEST(BackendProtocolTest, Base64)
{
    // A line holds 19 groups of four characters, made from 57 bytes. 57 bytes therefore end in a
    // line break even with nothing after it, and the 58th starts a new line. 56 bytes also give 76
    // characters, but their last group is padded and no break follows.
    struct Case {
        std::string input;
        std::string output;
    } cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foobar", "Zm9vYmFy"},
        {std::string(56, 'a'), std::string(72 / 4, 'x') + "YWE="},
        {std::string(57, 'a'), std::string(76 / 4, 'x') + "\r\n"},
        {std::string(58, 'a'), std::string(76 / 4, 'x') + "\r\nYQ=="},
    };
    for (const Case& c : cases) {
        std::string out;
        // The range ends one past the last byte; for the empty input both pointers are equal and
        // nothing is written.
        encodeBase64(reinterpret_cast<const uint8_t*>(c.input.data()),
                     reinterpret_cast<const uint8_t*>(c.input.data()) + c.input.size(), out);
        // "x" stands for one group "YWFh" of three "a".
        std::string expected;
        // No other expected text contains an x, so the letter cannot be mistaken for real output.
        for (char ch : c.output)
            expected += ch == 'x' ? "YWFh" : std::string(1, ch);
        EXPECT_EQ(expected, out) << c.input.size() << " bytes";
    }
    BackendProtocol protocol;
    protocol.newAnswer();
    // sendData refuses an empty vector, although encodeBase64 accepts an empty range.
    EXPECT_THROW(protocol.sendData(std::vector<uint8_t>()), error);
    protocol.sendData(std::vector<uint8_t>{'f', 'o', 'o'});
    EXPECT_EQ("<quillomat status=\"ok\"><data encoding=\"base64\">Zm9v</data></quillomat>", rootText(protocol));
}

// Adds nothing to SettingsTest; it gives these tests a suite name of their own.
class SettingsAnswerTest : public SettingsTest {};

TEST_F(SettingsAnswerTest, ValuesDefaultsRejectionsAndSecrets)
{
    ParamManager manager;
    QmComponent* mail = component("tarvo", "mail");
    // One setting of each kind that the answer treats differently: a number with limits, a
    // password and a list of choices.
    describe(manager, mail,
             "<setting id='port' type='integer' min='1' max='65535' default-value='25'><name>Port</name></setting>"
             "<setting id='admin_password' type='password'/>"
             "<setting id='db' type='enum'><choice id='pg'><name>PostgreSQL</name></choice>"
             "<choice id='my'><name>MySQL</name></choice></setting>");
    ASSERT_TRUE(find(manager, "admin_password")->setValue("Zx9-secret"));
    // 99999 is above the maximum of 65535. setValue returns false but keeps the text, which the
    // answer shows next to its error.
    EXPECT_FALSE(find(manager, "port")->setValue("99999"));

    BackendProtocol protocol;
    protocol.newAnswer();
    protocol.sendComponentParams(&manager);
    std::string text = rootText(protocol);
    // One rejected setting is enough to give the whole answer the status bad_values.
    EXPECT_NE(std::string::npos, text.find("<quillomat status=\"bad_values\"><products><product id=\"tarvo\"")) << text;
    EXPECT_NE(std::string::npos, text.find("<components><component id=\"mail\"")) << text;
    EXPECT_NE(std::string::npos, text.find("<setting id=\"port\" type=\"integer\" value=\"99999\">")) << text;
    EXPECT_NE(std::string::npos, text.find("<error>")) << text;
    // The element is sent with an empty value although a password is set; the whole answer is then
    // searched for the password.
    EXPECT_NE(std::string::npos, text.find("<setting id=\"admin_password\" type=\"password\" value=\"\">")) << text;
    EXPECT_EQ(std::string::npos, text.find("Zx9-secret")) << text;
    EXPECT_NE(std::string::npos,
              text.find("<choice id=\"pg\"><name>PostgreSQL</name></choice><choice id=\"my\"><name>MySQL</name>"))
        << text;
    EXPECT_THROW(protocol.sendComponentParams(nullptr), error);
}

TEST_F(SettingsAnswerTest, ProgressBeforeAnyPackageAndAfterTheEnd)
{
    component("tarvo");
    releases.front()->selected = true;
    releases.front()->state = RS_ACTUAL;
    releases.front()->update_mode = UM_INSTALL;
    BackendProtocol protocol;
    protocol.newAnswer();
    // An empty list of progress is not assumed: without a ProductsProgress object the call throws.
    EXPECT_THROW(protocol.sendProgress("", false, false, &releases), error) << "no installation yet";
    // Not passed to sendProgress, yet needed: the calls below succeed because this object now
    // exists, so it must stay alive until the loop is done.
    ProductsProgress progress;
    // succeeded counts once finished is true: an unfinished installation is waiting, whatever the
    // other flag. The percentage is 0 in all three, as no package has been worked on.
    struct Case {
        bool finished;
        bool succeeded;
        const char* status;
    } cases[] = {{false, false, "waiting"}, {true, true, "completed"}, {true, false, "failed"}};
    for (const Case& c : cases) {
        // A new answer each time, so the progress of the row before, and what the throwing call
        // may have left, cannot satisfy the search.
        protocol.newAnswer();
        protocol.sendProgress("text", c.finished, c.succeeded, &releases);
        std::string text = rootText(protocol);
        EXPECT_NE(std::string::npos, text.find(std::string("<progress status=\"") + c.status + "\" percentage=\"0\" />"))
            << text;
        // The console text follows the products as the last part of the progress.
        EXPECT_NE(std::string::npos, text.find("</products><console>text</console>")) << text;
    }
}

}  // namespace
