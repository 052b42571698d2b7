#include "components/LazyAddonSource.h"

bool isLazyAddonSource(const Source*, std::weak_ptr<Build>&)
{
    // No source of that kind exists yet, so no package comes from one.
    return false;
}
