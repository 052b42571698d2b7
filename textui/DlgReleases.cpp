/*
 * Decides whether the release page may be left. canContinue collects the selected releases by
 * product, has each upgrade confirmed and then sends the compatibility checker through the
 * catalog. The first refusal returns false, and the selection flags are left as they were.
 */
#include "textui/DlgReleases.h"

#include <map>

#include "catalog/BuildManager.h"
#include "catalog/Product.h"
#include "catalog/Release.h"
#include "catalog/ReleasesCompatibilityChecker.h"
#include "common/Log.h"
#include "messages/Messages.h"
#include "textui/TextDlgMaker.h"

bool DlgReleases::canContinue()
{
    TextDlgMaker maker;
    Messages msg;
    std::map<std::string, Release*> selected;
    for (const std::shared_ptr<Release>& release : catalog->getReleases()) {
        if (!release->selected)
            continue;
        // emplace gives false when the product already has an entry, so a second selected release
        // of one product ends as an internal error.
        if (!selected.emplace(release->product->id, release.get()).second)
            throw internalError("DlgReleases", 33);
    }
    if (selected.empty()) {
        runOnce(maker.makeMessage(msg.getMessage("releases_no_selected")));
        return false;
    }
    // The map is sorted by product id, which fixes the order of the questions.
    for (const auto& entry : selected) {
        const Release& release = *entry.second;
        if (release.getUpdateMode() != UM_UPGRADE)
            continue;
        std::string question = msg.getMessage("releases_upgrade_request1") + release.product->name + " " +
                               catalog->getInstalledReleaseVersion(entry.first) +
                               msg.getMessage("releases_upgrade_request2");
        if (runOnce(maker.makeYesNo(question)) != YES)
            return false;
    }
    Log::stream(3, true) << "DlgReleases::canContinue: ReleasesCompatibilityChecker";
    ReleasesCompatibilityChecker checker(catalog, &*repository);
    catalog->accept(checker);
    // Errors are tested before warnings, so a combination that has both is refused and not offered
    // for confirmation.
    if (checker.isError()) {
        Log::stream(3, true) << "DlgReleases::canContinue: bwc.isError()";
        runOnce(maker.makeMessage(checker.getErrorText() + "\n"));
        return false;
    }
    if (!checker.isWarning())
        return true;
    Log::stream(3, true) << "DlgReleases::canContinue: bwc.isWarning()";
    return runOnce(maker.makeYesNo(checker.getWarningText() + "\n\n" + msg.getMessage("question_continue"))) == YES;
}
