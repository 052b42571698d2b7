/*
 * Declares the factory through which code written against DlgMaker gets console dialogs. Each
 * method returns a new object as its abstract base, and the maker keeps no record of it.
 */
#ifndef TEXTUI_TEXTDLGMAKER_H
#define TEXTUI_TEXTDLGMAKER_H

#include "textui/DlgMaker.h"

// The console dialogs; they talk through TextConsole::current().
class TextDlgMaker : public DlgMaker {
public:
    DlgHello* makeHello() override;
    DlgSource* makeSource(const std::string& source, const std::string& targetDir) override;
    DlgProxy* makeProxy(const Downloader::Proxy& proxy) override;
    DlgReleases* makeReleases(BuildManager* catalog, Repository* repository) override;
    // The dialog reads the types through this pointer on each redraw, so they must outlive its
    // run().
    DlgInstTypes* makeInstTypes(const InstTypesData* types) override;
    DlgComponents* makeComponents(ComponentManager* components, BuildManager* catalog) override;
    // The settings are counted and changed through this pointer while the dialog runs, so it must
    // stay valid until then.
    DlgOptions* makeOptions(ParamManager* params) override;
    DlgPackages* makePackages(const cpkgs_t* packages, Repository* repository, bool kernel) override;
    DlgDiskSpace* makeDiskSpace(const DiskSpaceRequirements& needs) override;
    DlgYesNo* makeYesNo(const std::string& text) override;
    DlgStrongYesNo* makeStrongYesNo(const std::string& text) override;
    DlgMessage* makeMessage(const std::string& text) override;
    DlgPrompt* makePrompt(const std::string& prompt, const std::string& defaultValue) override;
};

// A new TextDlgMaker, owned by the caller.
DlgMaker* createTextDlgMaker();

#endif
