/*
 * Checks the releases selected for installation against each other, collecting error text for
 * incompatible products and warning text with structured notices for versions that work less well
 * together. A catalog walk hands releases to visitRelease, which pairs the release with the
 * selected releases of other products. Conflicts go to reportIncompatible; pairs accepted by
 * isBestWith go on to reportBest, which makes the final version comparison. Findings accumulate
 * over the walk, so the accessors give the full result only once it has ended.
 */
#include "catalog/ReleasesCompatibilityChecker.h"

#include "catalog/Release.h"
#include "common/Log.h"
#include "common/error.h"
#include "messages/Text.h"

// The catalog is held as a plain pointer and read again during the visits, so it must outlive
// them.
ReleasesCompatibilityChecker::ReleasesCompatibilityChecker(BuildManager* catalog_, Repository* repository_)
    : catalog(catalog_), repository(repository_)
{
    Log::stream(3, true) << "DEBUG: Checking selected releases for compatibility with each others.";
}

ReleasesCompatibilityChecker::~ReleasesCompatibilityChecker() {}

void ReleasesCompatibilityChecker::visitAddon(Addon&) {}

void ReleasesCompatibilityChecker::visitBuild(Build&) {}

void ReleasesCompatibilityChecker::visitRelease(std::shared_ptr<Release> r)
{
    if (!r->isActual()) {
        Log::stream(3, true) << r->name << " not actual, skip check";
        return;
    }
    if (r->isCurrentlyInstalled()) {
        Log::stream(3, true) << r->name << " is currently installed, skip check";
        return;
    }
    if (!r->selected) {
        Log::stream(3, true) << *r << " not checked, skip check";
        return;
    }
    Log::stream(3, true) << "ReleasesCompatibilityChecker: check " << r->name;
    // A selected pair is met from both sides when both releases are visited. This matters because
    // conflictsWith and best_with are read from r's side only; two products that list each other
    // therefore produce two error lines, with the names swapped.
    for (const std::shared_ptr<Release>& s : catalog->getReleases()) {
        if (s->product->id == r->product->id)
            continue;
        if (s->isCurrentlyInstalled()) {
            Log::stream(3, true) << "  secondary " << s->name << " is current, skip";
            continue;
        }
        if (!s->selected) {
            Log::stream(3, true) << "  secondary " << s->name << " is not checked for install, skip";
            continue;
        }
        Log::stream(3, true) << "  secondary is " << s->name << " checked and current, check it";
        if (r->conflictsWith(*s))
            reportIncompatible(*r, *s);
        if (isBestWith(*r, *s))
            reportBest(*r, *s);
    }
}

// Searches the releases of r's whole product, not just r. A yes may thus come from a sibling
// release, in which case reportBest finds no entry in r itself and stays silent.
bool ReleasesCompatibilityChecker::isBestWith(const Release& r, const Release& s) const
{
    Log::stream line(3, true);
    line << "debug: ReleasesCompatibilityChecker::isBestWith: have products " << r << " and " << s
         << " any best with link?... ";
    // The caller must already have filtered out pairs of the same product.
    if (r.product->id == s.product->id)
        throw internalError("ReleasesCompatibilityChecker", 98);
    for (const std::shared_ptr<Release>& t : catalog->getReleases()) {
        if (t->product->id != r.product->id || t->best_with.empty())
            continue;
        if (t->best_with.count(s.product->id)) {
            line << "yes";
            return true;
        }
    }
    line << "no";
    return false;
}

// An entry equal to the selected version ends the search without a warning; otherwise the highest
// listed version is recommended. If r lists 17.0 and 17.5 for the product and 18.0 is selected,
// best moves from 17.0 to 17.5 and the warning names 17.5.
void ReleasesCompatibilityChecker::reportBest(const Release& r, const Release& s)
{
    Log::stream(3, true) << "  ReleasesCompatibilityChecker::reportBest: here I need report that " << r
                         << " fit to " << s;
    const Version none("0.0");
    // Version has no assignment: a better one replaces the held copy.
    std::unique_ptr<Version> best(new Version(none));
    bool bestMatch = false;
    Log::stream(3, true) << "    ReleasesCompatibilityChecker::reportBest: iterate by " << r
                         << " best_with records";
    for (const auto& entry : r.best_with) {
        Log::stream(3, true) << "   iter: " << entry.first << " - " << entry.second;
        if (entry.first != s.product->id)
            continue;
        Version cur(entry.second);
        Log::stream(3, true) << "    check: currVersion=" << cur;
        if (cur == s.version) {
            Log::stream(3, true) << "   currVersion == b->ver() == " << s.version
                                 << " - bestMatch set to true";
            bestMatch = true;
            break;
        }
        if (*best == none) {
            best.reset(new Version(cur));
            Log::stream(3, true) << "     bestVersion is None, = currVersion, " << *best;
        }
        if (cur > *best) {
            best.reset(new Version(cur));
            Log::stream(3, true) << "     currVersion > bestVersion, bestVersion = currVersion, " << *best;
        }
    }
    // best still equal to none means r has no usable entry for this product, so there is nothing
    // to recommend.
    if (bestMatch || *best == none)
        return;
    std::ostringstream bestShown;
    bestShown << *best;
    const std::string finding =
        formatText("warn_works_better_with", {r.name, s.product->name, bestShown.str(), s.name});
    Log::stream(3, true) << finding;
    // The newline comes first, so the warning text starts with a line break, unlike the error
    // text, which puts breaks only between messages.
    warningText << "\n" << finding;
    // The reference points into the notices vector and stays valid only until another notice is
    // added, so it is used at once.
    BestWithNotice& notice = findOrAddNotice(r.product->id, r.product->name, r.version.version);
    notice.entries.push_back(
        BestWithNotice::Entry{s.product->id, s.product->name, best->version, s.version.version});
}

void ReleasesCompatibilityChecker::reportIncompatible(const Release& r, const Release& s)
{
    if (!errorText.str().empty())
        errorText << "\n";
    errorText << formatText("err_incompatible_products", {r.product->name, s.product->name});
}

// Keeps one notice per product id; the name and version from the first call stay, and later
// findings only add entries.
BestWithNotice& ReleasesCompatibilityChecker::findOrAddNotice(const std::string& productId,
                                                              const std::string& name,
                                                              const std::string& version)
{
    for (BestWithNotice& n : notices)
        if (n.productId == productId)
            return n;
    notices.push_back(BestWithNotice{productId, name, version, {}});
    return notices.back();
}

bool ReleasesCompatibilityChecker::isError() const { return !errorText.str().empty(); }

std::string ReleasesCompatibilityChecker::getErrorText() const { return errorText.str(); }

bool ReleasesCompatibilityChecker::isWarning() const { return !warningText.str().empty(); }

std::string ReleasesCompatibilityChecker::getWarningText() const { return warningText.str(); }

const std::vector<BestWithNotice>& ReleasesCompatibilityChecker::getBestWithNotices() const
{
    return notices;
}
