#ifndef WEBUI_PAGES_H
#define WEBUI_PAGES_H

// The page handlers of the web-server child's URI table.

#include "webui/Shttpd.h"

void pageRoot(shttpd_arg* arg);                 // "/"
void summaryPage(shttpd_arg* arg);              // "/summary.html"
void preferencesPage(shttpd_arg* arg);          // "/preferences.html"
void pageProductSelection(shttpd_arg* arg);     // "/iup.html"
void selectComponentsPage(shttpd_arg* arg);     // "/select_components.html"
void examinePage(shttpd_arg* arg);              // "/examine.html"
void updateComponentsPage(shttpd_arg* arg);     // "/update_components.html"
void addComponentsPage(shttpd_arg* arg);        // "/add_components.html"
void pageComponentSettings(shttpd_arg* arg);    // "/cp.html"
void pageInstallProgress(shttpd_arg* arg);      // "/install_progress.html"
void pageProgressDelta(shttpd_arg* arg);        // "/percentage.html"
void clearPage(shttpd_arg* arg);                // "/clear.html"
void cancelPage(shttpd_arg* arg);               // "/cancel.html"
void logPage(shttpd_arg* arg);                  // "/log.html"
void pageEnabledProductIcon(shttpd_arg* arg);   // "/get_enabled_product_icon"
void pageDisabledProductIcon(shttpd_arg* arg);  // "/get_disabled_product_icon"

// The components page in its three modes.
enum { PAGE_SELECT_COMPONENTS = 0, PAGE_UPDATE_COMPONENTS = 1, PAGE_ADD_COMPONENTS = 2 };
void renderComponentsPage(shttpd_arg* arg, int mode);

#endif
