#ifndef TEXTUI_DLGDISKSPACE_H
#define TEXTUI_DLGDISKSPACE_H

#include "common/HostUtils.h"
#include "textui/Dialog.h"

// The disk-space page.
class DlgDiskSpace : public Dialog {
public:
    explicit DlgDiskSpace(const DiskSpaceRequirements& needs) : needs(needs) {}

    // True when every directory has the space it needs (also when none
    // needs any).
    bool isEnoughSpace() const;

    // Directory → KiB it needs.
    DiskSpaceRequirements needs;
};

#endif
