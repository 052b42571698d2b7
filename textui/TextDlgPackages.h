#ifndef TEXTUI_TEXTDLGPACKAGES_H
#define TEXTUI_TEXTDLGPACKAGES_H

#include <string>

#include "textui/DlgDiskSpace.h"
#include "textui/DlgPackages.h"
#include "textui/TextDialog.h"

// Page 10: what the package set does to the system, the full list on
// request, and the kernel question before the installation.
class TextDlgPackages : public DlgPackages, private TextDialog {
public:
    TextDlgPackages(const cpkgs_t* packages, Repository* repository, bool kernel)
        : DlgPackages(packages, repository, kernel)
    {
    }
    int run() override;

    // The pager tried after less.
    static std::string morePath;

private:
    void showPage();
    void showPackageList();
};

// Page 8: the space the installation needs against what is free.
class TextDlgDiskSpace : public DlgDiskSpace, private TextDialog {
public:
    explicit TextDlgDiskSpace(const DiskSpaceRequirements& needs) : DlgDiskSpace(needs) {}
    int run() override;

private:
    void showPage();
};

#endif
