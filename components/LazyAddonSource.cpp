/*
 * Recognises the source by dynamic cast; a null or other source gives false and leaves addon
 * untouched.
 */
#include "components/LazyAddonSource.h"

#include "packages/SourceConfigLazyAddon.h"

bool isLazyAddonSource(const Source* source, std::weak_ptr<Build>& addon)
{
    const SourceConfigLazyAddon* lazy = dynamic_cast<const SourceConfigLazyAddon*>(source);
    if (!lazy)
        return false;
    addon = lazy->getAddon();
    return true;
}
