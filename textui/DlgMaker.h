#ifndef TEXTUI_DLGMAKER_H
#define TEXTUI_DLGMAKER_H

#include <string>

#include "fetch/Downloader.h"
#include "common/HostUtils.h"
#include "packages/Package.h"

class BuildManager;
class ComponentManager;
class Dialog;
class DlgComponents;
class DlgDiskSpace;
class DlgHello;
class DlgInstTypes;
class DlgMessage;
class DlgOptions;
class DlgPackages;
class DlgPrompt;
class DlgProxy;
class DlgReleases;
class DlgSource;
class DlgStrongYesNo;
class DlgYesNo;
class InstTypesData;
class ParamManager;
class Repository;

// Makes the wizard's dialogs. Every make operation hands the new dialog's
// ownership to the caller; a dialog never owns the objects it is given,
// which the caller keeps alive for the dialog's lifetime.
class DlgMaker {
public:
    virtual DlgHello* makeHello() = 0;
    // The source is kept as SourceUrl normalises it.
    virtual DlgSource* makeSource(const std::string& source, const std::string& targetDir) = 0;
    virtual DlgProxy* makeProxy(const Downloader::Proxy& proxy) = 0;
    virtual DlgReleases* makeReleases(BuildManager* catalog, Repository* repository) = 0;
    virtual DlgInstTypes* makeInstTypes(const InstTypesData* types) = 0;
    virtual DlgComponents* makeComponents(ComponentManager* components, BuildManager* catalog) = 0;
    virtual DlgOptions* makeOptions(ParamManager* params) = 0;
    virtual DlgPackages* makePackages(const cpkgs_t* packages, Repository* repository, bool kernel) = 0;
    virtual DlgDiskSpace* makeDiskSpace(const DiskSpaceRequirements& needs) = 0;
    virtual DlgYesNo* makeYesNo(const std::string& text) = 0;
    virtual DlgStrongYesNo* makeStrongYesNo(const std::string& text) = 0;
    virtual DlgMessage* makeMessage(const std::string& text) = 0;
    virtual DlgPrompt* makePrompt(const std::string& prompt, const std::string& defaultValue) = 0;
    virtual ~DlgMaker() {}
};

#endif
