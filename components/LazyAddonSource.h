#ifndef COMPONENTS_LAZYADDONSOURCE_H
#define COMPONENTS_LAZYADDONSOURCE_H

#include <memory>

class Build;
class Source;

// Whether the source holds the packages of a lazily activated add-on; its
// add-on build is then given in addon.
bool isLazyAddonSource(const Source* source, std::weak_ptr<Build>& addon);

#endif
