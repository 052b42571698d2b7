/*
 * Lets the operator view and change the package source and the download directory. Both values are
 * members that the pages show and the change methods overwrite: run maps the letter S to
 * changeSource and T to changeTarget. A source is stored in the form SourceUrl gives it, both at
 * construction and after a change, so showPage can compare it with the default source as plain
 * text.
 */
#include "textui/TextDlgSource.h"

#include <ostream>

#include "fetch/SourceUrl.h"
#include "common/error.h"
#include "textui/TextConsole.h"

TextDlgSource::TextDlgSource(const std::string& source_, const std::string& targetDir_)
{
    source = SourceUrl(source_).str();
    targetDir = targetDir_;
}

void TextDlgSource::showPage()
{
    showHeader(text("source_page_hdr"));
    out() << text("source_page_body") << "\n\n" << text("wizard_current_settings") << "\n";
    const char* kind = "source_from_network";
    // The default source is tested first, so it keeps its own label even if it is an absolute
    // path.
    if (source == TextConsole::current().defaultSource)
        kind = "source_from_tarvo";
    else if (isAbsolutePath(source))
        kind = "source_from_local";
    out() << text("source_product_source") << text(kind) << "\n";
    out() << text("source_system_source") << text(kind) << "\n";
    // With a local path as source, no download directory is shown.
    if (!isAbsolutePath(source))
        out() << text("source_target_dir") << targetDir << "\n";
    out() << "\n" << text("source_page_bottom");
}

void TextDlgSource::changeSource()
{
    out() << "\n" << text("source_select_source");
    for (;;) {
        Choice choice = askChoice('N');
        std::string location;
        if (choice.isNumber && choice.number == 1) {
            location = askPath(text("source_enter_path"), targetDir, true);
        } else if (choice.isNumber && (choice.number == 2 || choice.number == 3)) {
            if (choice.number == 3)
                location = askString(text("source_enter_url"), "");
            // Choice 2 arrives here with an empty location and takes the default source; choice 3
            // does so too when the address is left empty.
            if (location.empty())
                location = TextConsole::current().defaultSource;
        } else {
            out() << text("wizard_listed_only") << "\n";
            continue;
        }
        // A location the source layer refuses is said and asked again, not
        // the end of the run.
        try {
            // The member is assigned after SourceUrl has accepted the location, so a refused one
            // leaves the old source in place.
            source = SourceUrl(location).str();
            return;
        } catch (error& e) {
            out() << e.getText() << "\n";
        }
    }
}

void TextDlgSource::changeTarget()
{
    targetDir = askPath(text("source_enter_target"), targetDir, false);
}

int TextDlgSource::run()
{
    return runWizardPage([this] { showPage(); }, nullptr, [this](const Choice& choice) {
        switch (choice.letter) {
        case 'S':
            changeSource();
            return STAY;
        case 'T':
            changeTarget();
            return STAY;
        default:
            return UNLISTED;
        }
    });
}
