/*
 * Builds the console version of each dialog and hands it back as a pointer to its abstract base,
 * so the calling code needs no console class. Each method passes its arguments straight to a
 * constructor and allocates with new. The maker keeps no pointer to what it made and deletes
 * nothing, so a dialog does not depend on the maker living on. Nothing is shown until run() is
 * called on the result.
 */
#include "textui/TextDlgMaker.h"

#include "textui/DlgComponents.h"
#include "textui/DlgDiskSpace.h"
#include "textui/DlgOptions.h"
#include "textui/DlgPackages.h"
#include "textui/TextDlgComponents.h"
#include "textui/TextDlgHello.h"
#include "textui/TextDlgInstTypes.h"
#include "textui/TextDlgMessage.h"
#include "textui/TextDlgOptions.h"
#include "textui/TextDlgPackages.h"
#include "textui/TextDlgPrompt.h"
#include "textui/TextDlgProxy.h"
#include "textui/TextDlgReleases.h"
#include "textui/TextDlgSource.h"
#include "textui/TextDlgStrongYesNo.h"
#include "textui/TextDlgYesNo.h"

DlgHello* TextDlgMaker::makeHello()
{
    return new TextDlgHello;
}

DlgSource* TextDlgMaker::makeSource(const std::string& source, const std::string& targetDir)
{
    return new TextDlgSource(source, targetDir);
}

DlgProxy* TextDlgMaker::makeProxy(const Downloader::Proxy& proxy)
{
    return new TextDlgProxy(proxy);
}

DlgReleases* TextDlgMaker::makeReleases(BuildManager* catalog, Repository* repository)
{
    return new TextDlgReleases(catalog, repository);
}

DlgInstTypes* TextDlgMaker::makeInstTypes(const InstTypesData* types)
{
    return new TextDlgInstTypes(types);
}

DlgComponents* TextDlgMaker::makeComponents(ComponentManager* components, BuildManager* catalog)
{
    return new TextDlgComponents(components, catalog);
}

DlgOptions* TextDlgMaker::makeOptions(ParamManager* params)
{
    return new TextDlgOptions(params);
}

DlgPackages* TextDlgMaker::makePackages(const cpkgs_t* packages, Repository* repository, bool kernel)
{
    return new TextDlgPackages(packages, repository, kernel);
}

// TextDlgDiskSpace is declared in TextDlgPackages.h, next to the package page, and has no header
// of its own.
DlgDiskSpace* TextDlgMaker::makeDiskSpace(const DiskSpaceRequirements& needs)
{
    return new TextDlgDiskSpace(needs);
}

DlgYesNo* TextDlgMaker::makeYesNo(const std::string& text)
{
    return new TextDlgYesNo(text);
}

DlgStrongYesNo* TextDlgMaker::makeStrongYesNo(const std::string& text)
{
    return new TextDlgStrongYesNo(text);
}

DlgMessage* TextDlgMaker::makeMessage(const std::string& text)
{
    return new TextDlgMessage(text);
}

DlgPrompt* TextDlgMaker::makePrompt(const std::string& prompt, const std::string& defaultValue)
{
    return new TextDlgPrompt(prompt, defaultValue);
}

// The one place where the concrete maker is named; code that calls this function needs only
// DlgMaker.
DlgMaker* createTextDlgMaker()
{
    return new TextDlgMaker;
}
