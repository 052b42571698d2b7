// Pages not built yet answer with the internal-error page, so the URI
// table is whole.
#include "webui/PageReplies.h"
#include "webui/Pages.h"

namespace {

void notBuilt(shttpd_arg* arg)
{
    sendInternalErrorPage(arg, "This page is not available in this version.");
}

}  // namespace

void summaryPage(shttpd_arg* arg) { notBuilt(arg); }
void preferencesPage(shttpd_arg* arg) { notBuilt(arg); }
void examinePage(shttpd_arg* arg) { notBuilt(arg); }
void clearPage(shttpd_arg* arg) { notBuilt(arg); }
void cancelPage(shttpd_arg* arg) { notBuilt(arg); }
void logPage(shttpd_arg* arg) { notBuilt(arg); }
// The int, one of the PAGE_ constants that the three functions below pass, is unnamed because the
// reply does not depend on it. Those functions hold nothing of their own, so a real body put here
// would serve all three and could tell them apart by that number.
void renderComponentsPage(shttpd_arg* arg, int) { notBuilt(arg); }
void selectComponentsPage(shttpd_arg* arg) { renderComponentsPage(arg, PAGE_SELECT_COMPONENTS); }
void updateComponentsPage(shttpd_arg* arg) { renderComponentsPage(arg, PAGE_UPDATE_COMPONENTS); }
void addComponentsPage(shttpd_arg* arg) { renderComponentsPage(arg, PAGE_ADD_COMPONENTS); }
