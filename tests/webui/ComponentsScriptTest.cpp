// The components page's script in Debian's headless Chromium: the tree it
// builds from the page's configuration object and the marks it keeps in
// the form, after the clicks of an operator.
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "support/TempDir.h"
#include "webui/EmbeddedFiles.h"
#include "webui/PageTemplates.h"
#include "webui/Shttpd.h"

namespace {

// Copies one embedded file into the temporary directory under its embedded path, so a browser can
// load it from disk. It returns void because the ASSERT macros need that; a failed one leaves this
// helper and marks the test failed, but does not end the caller by itself.
void writeEmbedded(const TempDir& dir, const char* path)
{
    const EmbeddedFile* file = findEmbeddedFile(path);
    // Checked before file->data and file->size are read below; the path is added to the message
    // because the helper is called for several files.
    ASSERT_TRUE(file) << path;
    // Creates the parent directories without splitting the path: for js/prototype.js, mkdir -p
    // makes js and a directory js/prototype.js, then rmdir takes the last one away, so js stays
    // and the name is free for the file. The single quotes keep each path one shell word, so
    // neither path may hold a single quote itself.
    std::string command = std::string("mkdir -p '") + dir.path() + "/" + path + "' && rmdir '" + dir.path() + "/" +
                          path + "'";
    ASSERT_EQ(0, std::system(command.c_str()));
    // The size is passed on rather than relying on a terminating zero, so the bytes are copied
    // whole.
    dir.write(path, std::string(reinterpret_cast<const char*>(file->data), file->size));
}

// Runs a shell command and returns what it wrote to standard output; error output is included only
// if the command redirects it with 2>&1.
std::string run(const std::string& command)
{
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    char buf[4096];
    size_t n;
    // The test of p covers a popen that failed: the loop is skipped and the caller gets an empty
    // string, which then fails its comparison.
    while (p && (n = std::fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    // pclose waits for the command to end. Its exit status is dropped, so a failing command shows
    // only in the text it printed.
    if (p)
        ::pclose(p);
    return out;
}

// A product without component removal: check boxes, a group, a radio group.
const char* const CONFIG =
    "{\"tarvo\":{\"name\":\"Tarvo <b>bold</b>\",\"uninstall\":false,\"components\":["
    "{\"type\":\"component\",\"id\":\"base\",\"name\":\"Core\",\"action\":\"up2date\",\"installed\":true,"
    "\"markedForInstall\":false,\"markedForRemove\":false,\"required\":true,\"uninstallSupport\":false},"
    "{\"type\":\"component\",\"id\":\"mail\",\"name\":\"Mail <i>server</i>\",\"action\":\"install\","
    "\"installed\":false,\"markedForInstall\":false,\"markedForRemove\":false,\"required\":false,"
    "\"uninstallSupport\":true},"
    "{\"type\":\"group\",\"id\":\"extras\",\"name\":\"Extras\",\"components\":["
    "{\"type\":\"component\",\"id\":\"dns\",\"name\":\"DNS\",\"action\":\"install\",\"installed\":false,"
    "\"markedForInstall\":false,\"markedForRemove\":false,\"required\":false,\"uninstallSupport\":true},"
    "{\"type\":\"component\",\"id\":\"ftp\",\"name\":\"FTP\",\"action\":\"install\",\"installed\":false,"
    "\"markedForInstall\":true,\"markedForRemove\":false,\"required\":false,\"uninstallSupport\":true}]},"
    "{\"type\":\"radiogroup\",\"id\":\"php\",\"name\":\"PHP\",\"components\":["
    "{\"type\":\"component\",\"id\":\"php7\",\"name\":\"PHP 7\",\"action\":\"up2date\",\"installed\":true,"
    "\"markedForInstall\":false,\"markedForRemove\":false,\"required\":false,\"uninstallSupport\":true},"
    "{\"type\":\"component\",\"id\":\"php8\",\"name\":\"PHP 8\",\"action\":\"install\",\"installed\":false,"
    "\"markedForInstall\":false,\"markedForRemove\":false,\"required\":false,\"uninstallSupport\":true}]},"
    "{\"type\":\"component\",\"id\":\"bad id'\",\"name\":\"Bad\",\"action\":\"install\"}"
    "]}}";

}  // namespace

// Renders the page template with CONFIG, saves the reply as page.html and has a real browser click
// through it, then compares the printed transcript as a whole.
TEST(ComponentsScriptSandboxed, BuildsTheTreeAndKeepsTheMarksInTheForm)
{
    TempDir dir;
    writeEmbedded(dir, "js/prototype.js");
    writeEmbedded(dir, "css/style.css");
    TemplateVars vars;
    vars["var_updateComponentsByDefault"] = "false";
    vars["var_updateComponentsMode"] = "false";
    // The names carry tags and the last id has a space and a quote, to see how the script treats
    // text that is not plain.
    vars["var_products_config"] = CONFIG;
    vars["show_legend"] = "true";
    ShttpdRequest request;
    shttpd_arg arg;
    shttpdPrepare(arg, request);
    const EmbeddedFile* page = findEmbeddedFile("templates/components.html");
    // Must hold before the next statement reads the page's data and size.
    ASSERT_TRUE(page);
    send_html_chunk(&arg, reinterpret_cast<const char*>(page->data), page->size, vars);
    dir.write("page.html", shttpdReply(arg));
    // The screenshot stays with the build as a test artefact.
    const std::string shots = TARVO_BINARY_DIR "/test-artefacts";
    ::mkdir(shots.c_str(), 0755);

    // The steps run in the order written, so each value shows the form after the clicks before it:
    // tarvo_ftp is read both before and after the group's box is clicked. Selectors stand in
    // single quotes because the shell would take > and the parentheses for its own.
    std::string out = run("/usr/bin/python3 " TARVO_SOURCE_DIR "/tests/scenarios/lib/web_browser.py 'file://" +
                          dir.path() + "' - '" + shots +
                          "' open /page.html"
                          " value product_list value tarvo_components"
                          " text '.sh-box .heading h3' value tarvo_base value tarvo_ftp"
                          " click 'li:has(> input[name=tarvo_mail]) input.chbox' value tarvo_mail"
                          " click 'li.component-group-box label input.chbox' value tarvo_dns value tarvo_ftp"
                          " click 'input#tarvo_php8' value tarvo_php7 value tarvo_php8"
                          " text 'li.component-group-box .component-state' shot components_script 2>&1");
    // CONFIG traced: base is up to date and stays at leave; ftp starts marked and remains install
    // when the group's box adds dns, hence 2 of 2. Choosing php8 turns the installed php7 to
    // remove. The component list leaves out the group ids and "bad id'", and the heading shows its
    // tags as text.
    EXPECT_EQ("page " + dir.path() + "/page.html\n"
              "value product_list=tarvo\n"
              "value tarvo_components=base mail dns ftp php7 php8\n"
              "text .sh-box .heading h3=Tarvo <b>bold</b>\n"
              "value tarvo_base=leave\n"
              "value tarvo_ftp=install\n"
              "value tarvo_mail=install\n"
              "value tarvo_dns=install\n"
              "value tarvo_ftp=install\n"
              "value tarvo_php7=remove\n"
              "value tarvo_php8=install\n"
              "text li.component-group-box .component-state=(2 of 2 selected)\n",
              out);
}

// A product that allows removal, on a fresh machine: the drop-down menus.
// A component marked for installation does not wear the legend's
// "installed" mark, and "Do Not Install" of a radio group clears its
// radio button.
TEST(ComponentsScriptSandboxed, MarksTellWhatIsInstalledAndDoNotInstallClearsTheChoice)
{
    // Nothing is installed here, and only mail is marked for installation, so a mark drawn from
    // the choice instead of the machine's state would show.
    const char* const fresh =
        "{\"tarvo\":{\"name\":\"Tarvo\",\"uninstall\":true,\"components\":["
        "{\"type\":\"component\",\"id\":\"mail\",\"name\":\"Mail\",\"action\":\"install\","
        "\"installed\":false,\"markedForInstall\":true,\"markedForRemove\":false,\"required\":false,"
        "\"uninstallSupport\":true},"
        "{\"type\":\"radiogroup\",\"id\":\"php\",\"name\":\"PHP\",\"components\":["
        "{\"type\":\"component\",\"id\":\"php7\",\"name\":\"PHP 7\",\"action\":\"install\",\"installed\":false,"
        "\"markedForInstall\":false,\"markedForRemove\":false,\"required\":false,\"uninstallSupport\":true},"
        "{\"type\":\"component\",\"id\":\"php8\",\"name\":\"PHP 8\",\"action\":\"install\",\"installed\":false,"
        "\"markedForInstall\":false,\"markedForRemove\":false,\"required\":false,\"uninstallSupport\":true}]}"
        "]}}";
    TempDir dir;
    writeEmbedded(dir, "js/prototype.js");
    writeEmbedded(dir, "css/style.css");
    TemplateVars vars;
    vars["var_updateComponentsByDefault"] = "false";
    vars["var_updateComponentsMode"] = "false";
    vars["var_products_config"] = fresh;
    vars["show_legend"] = "true";
    ShttpdRequest request;
    shttpd_arg arg;
    shttpdPrepare(arg, request);
    const EmbeddedFile* page = findEmbeddedFile("templates/components.html");
    ASSERT_TRUE(page);
    send_html_chunk(&arg, reinterpret_cast<const char*>(page->data), page->size, vars);
    dir.write("page.html", shttpdReply(arg));
    // Both tests use this directory; the result of mkdir is ignored, so finding it already there
    // does no harm.
    const std::string shots = TARVO_BINARY_DIR "/test-artefacts";
    ::mkdir(shots.c_str(), 0755);

    // This selector carries its own shell quotes, while php below has none, being the start of
    // longer selectors that are quoted where they are used.
    const std::string mail = "'li:has(> input[name=tarvo_mail]) .dropdown-heading span'";
    const std::string php = "li.component-group-box";
    // The radio button is chosen first so that there is something to clear. Then the heading is
    // clicked to open the group's menu, and the entry with the not-installed mark is picked,
    // passing over entries whose inline style holds "none".
    std::string out = run("/usr/bin/python3 " TARVO_SOURCE_DIR "/tests/scenarios/lib/web_browser.py 'file://" +
                          dir.path() + "' - '" + shots + "' open /page.html value tarvo_mail attr " + mail +
                          " class click 'input#tarvo_php8' value tarvo_php8 attr '" + php +
                          " > .component-title .dropdown-heading span' class click '" + php +
                          " > .component-title .dropdown-heading' click '" + php +
                          " > .component-title .dropdown-list li:not([style*=none]) span.not-installed'"
                          " value tarvo_php8 attr 'input#tarvo_php8' checked shot components_fresh 2>&1");
    // The transcript names the selector without shell quotes, so substr drops the first and last
    // character of mail. The group's heading still reads not-installed after php8 is chosen; after
    // the menu entry php8 falls from install to leave, and None stands for the absent checked
    // attribute.
    EXPECT_EQ("page " + dir.path() + "/page.html\n"
              "value tarvo_mail=install\n"
              "attr " + mail.substr(1, mail.size() - 2) + " class=not-installed\n"
              "value tarvo_php8=install\n"
              "attr " + php + " > .component-title .dropdown-heading span class=not-installed\n"
              "value tarvo_php8=leave\n"
              "attr input#tarvo_php8 checked=None\n",
              out);
}
