#include <gtest/gtest.h>

#include <tinyxml.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "common/Log.h"
#include "common/error.h"
#include "install/ActionsSequence.h"
#include "install/Detecting.h"
#include "packages/Package.h"
#include "common/ErrorReportLog.h"
#include "support/DeepXml.h"
#include "support/TempDir.h"

namespace {

class ExtensionActions : public ::testing::Test {
protected:
    TempDir dir;
    Package package{"ext-demo", "1.0"};

    void SetUp() override
    {
        Log::reset();
        Log::stderr_level = -1;
        Log::capture_level = 3;
        Log::capture.reset(new std::ostringstream);
        ErrorReportLog::reset();
        package.setProperty("DIR", dir.path());
    }
    void TearDown() override { Log::reset(); }

    std::unique_ptr<TiXmlElement> parse(const std::string& xml)
    {
        TiXmlDocument doc;
        doc.Parse(xml.c_str());
        EXPECT_FALSE(doc.Error()) << xml;
        return std::unique_ptr<TiXmlElement>(doc.RootElement()->Clone()->ToElement());
    }
    // "ok" when it loads, otherwise the failure's text.
    std::string loadOutcome(const std::string& xml)
    {
        TiXmlDocument doc;
        doc.Parse(xml.c_str());
        try {
            std::unique_ptr<Action> a(Action::create(tinybind::ElementHandle(doc.RootElement()), &package));
            return a ? "ok" : "none";
        } catch (const tinybind::err& e) {
            return "err " + std::to_string(e.code) + ": " + e.message;
        } catch (const error& e) {
            return e.getText();
        }
    }
    std::unique_ptr<ActionsSequence> load(const std::string& xml)
    {
        std::unique_ptr<TiXmlElement> e = parse(xml);
        return std::unique_ptr<ActionsSequence>(
            dynamic_cast<ActionsSequence*>(Action::create(tinybind::ElementHandle(e.get()), &package)));
    }
    // An execute step that notes its word in the trail and exits.
    static std::string step(const std::string& word, int code = 0, const std::string& extra = "")
    {
        return "<execute program=\"/bin/sh\" command-line=\"-c 'echo " + word + " &gt;&gt; [DIR]/trail; exit " +
               std::to_string(code) + "'\" " + extra + "/>";
    }
    std::string trail() const { return readFile(dir / "trail"); }
    std::string log() const { return Log::capture->str(); }
};

TEST_F(ExtensionActions, Loading)
{
    struct Case {
        const char* xml;
        const char* outcome;
    } cases[] = {
        {"<actions sequence=\"s\"/>", "ok"},
        {"<actions sequence=\"s\"><!-- c -->text<actions sequence=\"in\"><execute program=\"p\" "
         "command-line=\"\"/></actions></actions>",
         "ok"},
        {"<copy/>", "none"},
        {"<actions/>", "err 1: There is no attribute 'sequence' in element actions (row:1 col:1)"},
        {"<actions sequence=\"s\">\n <copy/></actions>", "Unable to parse 'action' element copy \n"},
        {"<actions sequence=\"s\">\n  <execute/></actions>",
         "err 1: There is no attribute 'program' in element execute (row:2 col:3)"},
        {"<execute program=\"p\"/>", "err 1: There is no attribute 'command-line' in element execute (row:1 col:1)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.outcome, loadOutcome(c.xml)) << c.xml;
    try {
        Action::create(tinybind::ElementHandle(nullptr), &package);
        ADD_FAILURE() << "no error for a null element";
    } catch (const tinybind::err& e) {
        EXPECT_EQ(0, e.code);
        EXPECT_EQ("no element pointer", e.message);
    }
}

TEST_F(ExtensionActions, PerformRunsStepsUntilACriticalFailure)
{
    struct Case {
        const char* name;
        std::string steps;
        int result;
        const char* trail;
    } cases[] = {
        {"empty", "", 0, ""},
        {"all succeed", step("a") + step("b"), 0, "a\nb\n"},
        {"critical exit 1", step("a", 1) + step("b"), 256, "a\n"},
        {"non-critical", step("a", 2, "critical=\"false\"") + step("b"), 0, "a\nb\n"},
        {"FALSE is critical", step("a", 1, "critical=\"FALSE\"") + step("b"), 256, "a\n"},
        {"no is critical", step("a", 1, "critical=\"no\"") + step("b"), 256, "a\n"},
        {"nested critical", "<actions sequence=\"in\">" + step("a", 3) + "</actions>" + step("b"), 768, "a\n"},
        {"nested non-critical", "<actions sequence=\"in\" critical=\"false\">" + step("a", 3) + "</actions>" + step("b"),
         0, "a\nb\n"},
    };
    for (const Case& c : cases) {
        std::remove((dir / "trail").c_str());
        std::unique_ptr<ActionsSequence> s = load("<actions sequence=\"post\">" + c.steps + "</actions>");
        ASSERT_TRUE(s) << c.name;
        EXPECT_EQ("post", s->getSequence());
        EXPECT_EQ(c.result, s->perform()) << c.name;
        EXPECT_EQ(c.trail, trail()) << c.name;
    }
}

TEST_F(ExtensionActions, FailureMessagesAndOutput)
{
    std::unique_ptr<ActionsSequence> s = load(
        "<actions sequence=\"s\"><execute displayname=\"Setting up [DIR]\" program=\"/bin/sh\" "
        "command-line=\"-c 'echo out; echo err &gt;&amp;2; exit 1'\" context=\"ctx\" arch=\"x86_64\"/></actions>");
    EXPECT_EQ(256, s->perform());
    const std::string report = ErrorReportLog::collected();
    EXPECT_NE(std::string::npos,
              report.find("/bin/sh -c 'echo out; echo err >&2; exit 1' failed with error 256(0x00000100). "
                          "Output: out\n\nSTDERR:err\n"))
        << report;
    EXPECT_NE(std::string::npos, report.find("Action '<execute displayname=\"Setting up [DIR]\""));
    EXPECT_NE(std::string::npos, report.find("' failed with error 256(0x00000100)\n"));
    EXPECT_NE(std::string::npos, log().find("Setting up " + dir.path()));
    // The run time is whole seconds and may tick over during the run.
    EXPECT_NE(std::string::npos, log().find("Package action: Execute, package: ext-demo, exec time: "));
    EXPECT_NE(std::string::npos, log().find(" sec. desc: program='/bin/sh', command-line='-c 'echo out; echo err >&2; exit 1'', "
                                            "working-dir='', context='ctx', arch='x86_64', output='out\n\nSTDERR:err\n'"));

    // The record keeps the output without its control characters.
    s = load("<actions sequence=\"s\"><execute program=\"/bin/sh\" "
             "command-line=\"-c 'printf a\\\\033[1mb\\\\177c\\\\000d\\\\001e'\"/></actions>");
    EXPECT_EQ(0, s->perform());
    EXPECT_NE(std::string::npos, log().find("arch='', output='a[1mbcde'")) << log();
}

TEST_F(ExtensionActions, StepThatRaisesCountsAsMinusOne)
{
    struct Raising : BaseAction {
        int perform() override { throw std::runtime_error("disk on fire"); }
    };
    ActionsSequence s;
    Raising* raising = new Raising;
    std::unique_ptr<TiXmlElement> e = parse("<raise/>");
    raising->load(tinybind::ElementHandle(e.get()), &package);
    s.add(raising);
    EXPECT_EQ(-1, s.perform());
    EXPECT_NE(std::string::npos, log().find("Error occurred while performing action '<raise />': disk on fire"));
    EXPECT_NE(std::string::npos, ErrorReportLog::collected().find("failed with error -1(0xffffffff)"));
}

TEST_F(ExtensionActions, PropertyValuesAreOneShellWord)
{
    dir.write("args", "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\" >> \"$(dirname \"$0\")/trail\"; done\n");
    ASSERT_EQ(0, ::chmod((dir / "args").c_str(), 0755));
    package.setProperty("TOOL", dir / "args");
    package.setProperty("VALUE", "it's $(touch pwned) & \"x\"; y");
    std::unique_ptr<ActionsSequence> s = load(
        "<actions sequence=\"s\"><execute program=\"[TOOL]\" command-line=\"--value [VALUE] [NOPE]\" "
        "working-dir=\"[DIR]\"/></actions>");
    EXPECT_EQ(0, s->perform());
    EXPECT_EQ("[--value][it's $(touch pwned) & \"x\"; y][[NOPE]]", trail());
    EXPECT_FALSE(std::ifstream((dir / "pwned").c_str()).good());
    EXPECT_NE(std::string::npos, log().find("desc: program='[TOOL]', "));
}

TEST_F(ExtensionActions, DetectorsFirstFoundWins)
{
    const std::string fails = "<read-exec-xml-output command-line=\"exit 1\" value-attr=\"v\"/>";
    auto prints = [](const std::string& xml) {
        std::string quoted;
        for (char ch : xml)
            quoted += ch == '"' ? "&quot;" : ch == '<' ? "&lt;" : ch == '>' ? "&gt;" : std::string(1, ch);
        return "<read-exec-xml-output command-line=\"printf '%s' '" + quoted + "'\" value-attr=\"v\"/>";
    };
    struct Case {
        const char* name;
        std::string children;
        const char* outcome; // the value, "-" for not found, or the error
    } cases[] = {
        {"none", "", "-"},
        {"second after a failing first", fails + prints("<r v=\"x\"/>"), "x"},
        {"later children not reached", prints("<r v=\"a\"/>") + "<bogus/>", "a"},
        {"bad element reached", "<bogus/>" + prints("<r v=\"a\"/>"), "Unknown detection type 'bogus' has occurred\n"},
        {"empty value", prints("<r v=\"\"/>"), "-"},
        {"attribute missing", prints("<r w=\"1\"/>"), "-"},
        {"declaration first", prints("<?xml version=\"1.0\"?><r v=\"d\"/>"), "d"},
        {"not XML", prints("plain words"), "-"},
        {"nested too deep",
         "<read-exec-xml-output command-line=\"yes '&lt;r v=&quot;x&quot;&gt;' | head -n 50000 | tr -d '\\n'\" "
         "value-attr=\"v\"/>",
         "-"},
        {"missing value-attr", "<read-exec-xml-output command-line=\"true\"/>",
         "There is no attribute 'value-attr' in element read-exec-xml-output (row:1 col:12)"},
    };
    for (const Case& c : cases) {
        std::unique_ptr<TiXmlElement> e = parse("<detection>" + c.children + "</detection>");
        std::string outcome;
        try {
            bool found = true;
            std::string value = Detecting::detectProperty(tinybind::ElementHandle(e.get()), found);
            outcome = found ? value : (value.empty() ? "-" : "value without found: " + value);
        } catch (const error& x) {
            outcome = x.getText();
        } catch (const tinybind::err& x) {
            outcome = x.message;
        }
        EXPECT_EQ(c.outcome, outcome) << c.name;
    }
    EXPECT_NE(std::string::npos, log().find("Execution of printf '%s' 'plain words' failed: no XML root node in "
                                            "output\n. Output: plain words"));
    EXPECT_NE(std::string::npos, log().find("failed: its output nests deeper than 256 levels\n. Output: <r v="));
}

// A tool's output is outside text: each deep one is refused unparsed.
TEST_F(ExtensionActions, DeepDetectorOutputIsRefused)
{
    for (const auto& deep : deepXmlTexts("<r v=\"x\">", "<r v=\"x\">")) {
        std::string output = dir.write("output.xml", deep.text);
        std::unique_ptr<TiXmlElement> e =
            parse("<detection><read-exec-xml-output command-line=\"cat '" + output + "'\" value-attr=\"v\"/></detection>");
        Log::capture.reset(new std::ostringstream);
        bool found = true;
        EXPECT_EQ("", Detecting::detectProperty(tinybind::ElementHandle(e.get()), found)) << deep.name;
        EXPECT_FALSE(found) << deep.name;
        EXPECT_NE(std::string::npos, log().find("failed: its output nests deeper than 256 levels")) << deep.name;
    }
}

}  // namespace
