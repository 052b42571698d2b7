/*
 * Shows the two pages that precede the installation: the package summary and the disk space
 * report. Both loop, redrawing after each entry, until a letter gives a result. N alone does not
 * leave them: the package page also needs confirmKernel() and the space page isEnoughSpace(), and
 * a false answer shows the page again. The full package list is built in memory first, so that the
 * same text can go to less, to more or straight to the console.
 */
#include "textui/TextDlgPackages.h"

#include <cstdio>
#include <ostream>
#include <sstream>

#include "common/ChildProcess.h"
#include "common/Log.h"
#include "common/error.h"
#include "common/fileops.h"
#include "reports/PackagesReporter.h"

std::string TextDlgPackages::morePath = "/bin/more";

namespace {

// Writes the text through the pager; false when it could not be started.
bool page(const std::string& command, const std::string& text)
{
    // popen() runs the command through a shell, so a missing program still gives a pipe, and
    // pclose() then returns the shell's status, not -1. That is why showPackageList() looks for
    // each pager before calling this.
    std::FILE* pipe = ::popen(command.c_str(), "w");
    if (!pipe)
        return false;
    std::fwrite(text.data(), 1, text.size(), pipe);
    return ::pclose(pipe) != -1;
}

}  // namespace

void TextDlgPackages::showPage()
{
    showHeader(text("packages_page_hdr"));
    out() << text("packages_page_body1") << newCount << text("packages_page_body2") << "\n";
    out() << text("packages_page_body3") << upgradeCount << text("packages_page_body4") << "\n";
    if (removeCount > 0)
        out() << text("packages_page_body5") << removeCount << text("packages_page_body6") << "\n";
    if (kernel)
        out() << text("packages_install_kernel") << "\n";
    out() << "\n\n" << text("packages_page_bottom");
}

void TextDlgPackages::showPackageList()
{
    try {
        std::ostringstream listing;
        PackagesReporter(0, "", "", packages, repository, false).put(listing);
        // The pager writes to the terminal by itself, so buffered console text has to go out
        // first.
        out().flush();
        std::ostringstream discard;
        // The version call only tests that less can be run; its output is collected and dropped.
        if (runCommand("less --version", false, false, &discard, &discard) == 0 &&
            page("less -m -C -Pm\"Use arrow keys for navigation and 'q' to return to installer\"", listing.str()))
            return;
        // Tried when less is absent or could not be started; if this fails too, the list is
        // printed unpaged.
        if (!(fileops::is_file(morePath) && page(morePath + " -d", listing.str()))) {
            Log::stream(0, true) << text("err_no_pagers");
            out() << listing.str() << "\n";
        }
        // Holds the list on the screen before run() draws the page again. The less path returns
        // without it, as less stays open until the operator quits.
        showMessage("");
    } catch (error& e) {
        // The error is caught by reference, so the class and text added here travel on with the
        // rethrow.
        e.classify(ERR_SYSTEM, 1, 1, 2);
        e << text("err_show_pkglist");
        throw;
    }
}

int TextDlgPackages::run()
{
    for (;;) {
        showPage();
        Choice choice = askChoice('N');
        switch (choice.isNumber ? 0 : choice.letter) {
        case 'L':
            return PREVIOUS;
        case 'N':
            if (confirmKernel())
                return NEXT;
            break;
        case 'Q':
            return QUIT;
        case 'S':
            showPackageList();
            break;
        default:
            showMessage(text("wizard_listed_only"));
        }
    }
}

void TextDlgDiskSpace::showPage()
{
    showHeader(text("diskspace_page_hdr"));
    diskSpaceReport(needs, out());
    out() << "\n" << text("diskspace_page_bottom");
}

int TextDlgDiskSpace::run()
{
    for (;;) {
        showPage();
        Choice choice = askChoice('N');
        switch (choice.isNumber ? 0 : choice.letter) {
        case 'P':
            return PREVIOUS;
        case 'Q':
            return QUIT;
        case 'N':
            if (isEnoughSpace())
                return NEXT;
            break;
        default:
            showMessage(text("wizard_listed_only"));
        }
    }
}
