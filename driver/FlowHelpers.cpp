/*
 * Small helpers shared by the run's flow: component lists as text, the interruption test, the
 * cache removal, and two visitors that gather their results in public vectors while a manager
 * walks its tree.
 */
#include "driver/FlowHelpers.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "catalog/Release.h"
#include "common/Interruption.h"
#include "common/Log.h"
#include "common/error.h"
#include "messages/Messages.h"
#include "components/QmComponent.h"

std::ostream& operator<<(std::ostream& out, const std::vector<const QmComponent*>& components)
{
    const char* separator = "";
    for (const QmComponent* component : components) {
        out << separator << component->getDescription() << " (" << component->name << ")";
        separator = ", ";
    }
    return out;
}

std::string lastOrEmpty(const std::vector<std::string>& list)
{
    return list.empty() ? std::string() : list.back();
}

void stopIfInterrupted()
{
    // checkInterruption has the first say; if it returns although the run is marked as terminated,
    // the error is thrown here.
    checkInterruption();
    if (isTerminated())
        throw error(ERR_USER, 2, 2, 1) << Messages().getMessage("user_canceled");
}

void removeSystemPackagesCache(const std::string& path)
{
    // The installation has succeeded by now: nothing here may undo that.
    if (::unlink(path.c_str()) == 0 || errno == ENOENT)
        return;
    Log::stream(1, true) << "Warning: can't remove " << path << ": " << std::strerror(errno);
}

void PreparePackagesList::visitComponent(QmComponent* component)
{
    // Names pile up over the whole walk and are not cleared here, so use a fresh visitor for each
    // walk.
    component->appendKeyPackageNames(names);
}

void CautionCollector::visitRelease(std::shared_ptr<Release> release)
{
    if (!release->selected)
        return;
    std::string caution = release->getCaution();
    if (!caution.empty())
        texts.push_back(caution);
}
