/*
 * Builds a numbered console list of products and their releases and lets the operator open
 * products and choose releases by number. The constructor fills items from the catalog, each
 * product line followed by its release lines. showPage prints that list, and toggleItem walks it
 * again to turn a typed number back into a line, so the two must count alike. The selection itself
 * is kept by the catalog and its releases, while items holds the open flags. run ties these to the
 * wizard loop and puts the feedback question before the page is left.
 */
#include "messages/Text.h"
#include "textui/TextDlgReleases.h"

#include <algorithm>
#include <ostream>
#include <sstream>
#include <vector>

#include "catalog/BuildManager.h"
#include "catalog/Product.h"
#include "catalog/Release.h"
#include "common/Opsys.h"
#include "reports/Feedback.h"
#include "textui/TextConsole.h"

TextDlgReleases::TextDlgReleases(BuildManager* catalog_, Repository* repository_)
    : DlgReleases(catalog_, repository_)
{
    const Opsys system = Opsys::current();
    std::string previous;
    for (const std::shared_ptr<Release>& release : catalog->getReleases()) {
        if (!release->hasNonDeprecatedBuild(system))
            continue;
        const std::string& productId = release->product->id;
        // A product line is added when the id differs from that of the last listed release, so the
        // catalog must keep a product's releases next to each other; otherwise the product would
        // be listed twice.
        if (productId != previous) {
            bool installed = !catalog->getInstalledReleaseId(productId).empty();
            items.push_back(Item{nullptr, installed, productId, release->product->name});
            // An installed product starts open with its first listed release checked; the
            // installed release, when it is listed, gets its own call further down.
            if (installed)
                catalog->checkProductAndReleaseIds(productId, release->id);
        }
        // The pointer is borrowed: the catalog's shared_ptr has to keep the release alive for as
        // long as items is used.
        items.push_back(Item{release.get(), false, std::string(), std::string()});
        if (release->isCurrentlyInstalled())
            catalog->checkProductAndReleaseIds(productId, release->id);
        previous = productId;
    }
}

void TextDlgReleases::showPage()
{
    showHeader(text("releases_page_hdr"));
    if (catalog->getReleases().empty()) {
        std::ostringstream system;
        Opsys::current()->print(system);
        out() << formatText("releases_no_avail", {system.str()}) << "\n\n\n";
    } else {
        out() << text("releases_page_body") << "\n";
        // Releases of a closed product take no number. With A open on two releases and B closed, A
        // is 1, its releases are 2 and 3, and B is 4; once A is closed, B becomes 2.
        int number = 0;
        bool open = false;
        for (const Item& item : items) {
            if (!item.release) {
                open = item.open;
                out() << "\n" << ++number << ". [" << (open ? "*" : " ") << "] " << item.productName << "\n";
                continue;
            }
            if (!open)
                continue;
            const Release& release = *item.release;
            out() << "  " << ++number << ". " << (release.selected ? "(*) " : "( ) ") << release.name;
            if (release.isVisibleIn(HIDE_IN_CLI, TextConsole::current().releaseFiltering))
                out() << " (" << release.getDisplayTag() << ")";
            out() << "\n";
        }
        out() << "\n";
    }
    out() << text("releases_page_bottom");
}

void TextDlgReleases::toggleItem(int wanted)
{
    int number = 0;
    bool open = false;
    for (Item& item : items) {
        if (!item.release) {
            open = item.open;
            if (++number != wanted)
                continue;
            // Closing a product also drops its selection, so no release stays chosen out of sight.
            if (item.open) {
                catalog->unselectProductReleases(item.productId);
                item.open = false;
                return;
            }
            item.open = true;
            bool first = true;
            for (const std::shared_ptr<Release>& release : catalog->getReleases()) {
                if (release->product->id != item.productId)
                    continue;
                if (first || release->isCurrentlyInstalled())
                    catalog->checkProductAndReleaseIds(item.productId, release->id);
                first = false;
            }
            return;
        }
        // The test of open comes first so that a hidden release does not advance the number, just
        // as in showPage.
        if (!open || ++number != wanted)
            continue;
        catalog->checkProductAndReleaseIds(item.release->product->id, item.release->id);
        return;
    }
    showMessage(text("wizard_no_item_num"));
}

namespace {

// A catalog list of answers, "Ja|ja|J|j": the first is the one shown.
std::vector<std::string> answerWords(const char* id)
{
    // Empty pieces are dropped, so an empty catalog text gives an empty list.
    std::vector<std::string> words;
    std::istringstream list(text(id));
    std::string word;
    while (std::getline(list, word, '|'))
        if (!word.empty())
            words.push_back(word);
    return words;
}

bool isOneOf(const std::string& answer, const std::vector<std::string>& words)
{
    return std::find(words.begin(), words.end(), answer) != words.end();
}

// The English answers count in every locale.
const std::vector<std::string> englishYes = {"Yes", "yes", "Y", "y", "1"};
const std::vector<std::string> englishNo = {"No", "no", "N", "n", "0"};

} // namespace

void TextDlgReleases::askCustomerFeedback()
{
    if (!isFeedbackUndecided())
        return;
    std::vector<std::string> yes = answerWords("feedback_answer_yes");
    std::vector<std::string> no = answerWords("feedback_answer_no");
    // Both lists are replaced together, so the prompt never mixes languages and front() below has
    // a word to return.
    if (yes.empty() || no.empty()) {
        yes = englishYes;
        no = englishNo;
    }
    const std::string prompt =
        text("ask_customer_feedback") + "\n" + formatText("feedback_answer_prompt", {yes.front(), no.front()});
    out() << "\n";
    for (;;) {
        const std::string answer = askString(prompt, yes.front());
        if (isOneOf(answer, yes) || isOneOf(answer, englishYes)) {
            setFeedbackState(true);
            return;
        }
        if (isOneOf(answer, no) || isOneOf(answer, englishNo)) {
            setFeedbackState(false);
            return;
        }
    }
}

int TextDlgReleases::run()
{
    auto next = [this] {
        if (!canContinue())
            return false;
        askCustomerFeedback();
        return true;
    };
    return runWizardPage([this] { showPage(); }, next, [this](const Choice& choice) {
        if (!choice.isNumber)
            return UNLISTED;
        toggleItem(choice.number);
        return STAY;
    });
}
