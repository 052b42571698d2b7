#include "components/LazyAddonSource.h"

// The source kind of lazily activated add-ons comes with the package
// sources; until that lands beside this code, no package can come from one.
#if __has_include("packages/SourceConfigLazyAddon.h")
#include "packages/SourceConfigLazyAddon.h"

bool isLazyAddonSource(const Source* source, std::weak_ptr<Build>& addon)
{
    const SourceConfigLazyAddon* lazy = dynamic_cast<const SourceConfigLazyAddon*>(source);
    if (!lazy)
        return false;
    addon = lazy->getAddon();
    return true;
}
#else
bool isLazyAddonSource(const Source*, std::weak_ptr<Build>&)
{
    return false;
}
#endif
