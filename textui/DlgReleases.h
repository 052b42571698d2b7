#ifndef TEXTUI_DLGRELEASES_H
#define TEXTUI_DLGRELEASES_H

#include "common/checked_pointer.h"
#include "textui/Dialog.h"

class BuildManager;
class Repository;

// The release page: the operator's choice lives in the selected flags of
// the catalog's releases.
class DlgReleases : public Dialog {
public:
    DlgReleases(BuildManager* catalog, Repository* repository) : catalog(catalog), repository(repository) {}

    // Whether the operator may leave the page with the releases now
    // selected: confirms each upgrade of an installed product, refuses
    // incompatible combinations and asks about doubtful ones.
    bool canContinue();

    BuildManager* catalog;
    checked_pointer<Repository> repository;
};

#endif
