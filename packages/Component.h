#ifndef PACKAGES_COMPONENT_H
#define PACKAGES_COMPONENT_H

#include <list>
#include <map>
#include <ostream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "packages/ExamineEntry.h"
#include "packages/Package.h"

namespace Bootstrapper {
class Action;
}

// The package side of an installable component (second base of the
// component-tree node). Points at packages and actions it does not own.
class Component {
public:
    // One "keypackages" element: the names by which an installed state is recognised.
    struct KeyPackages {
        std::list<std::string> keypackages;
        std::list<std::string> nokeypackages;
        std::list<std::string> keyprovides;
    };

    bool fromComponent1;
    bool legacy;
    cpkgs_t packages;
    cpkgs_t bootstrapperPackages;
    std::list<const Bootstrapper::Action*> actions;
    std::list<std::shared_ptr<void> > treeData;
    std::list<std::string> hardwiredWith;
    std::list<std::string> requires;
    std::list<std::string> conflicts;
    std::map<std::string, std::string> record;
    std::list<std::string> exPackages;
    std::list<std::string> rmPackages;
    std::list<ExamineEntry> examines;
    std::string name;
    std::string description;
    std::string environment;
    std::list<KeyPackages> keyPackages;
    std::list<std::string> vessikTemplates;
    std::set<std::string> classes;
    bool uninstallSupport;
    bool hidden;
    bool showInstalledHidden;

    Component(const std::string& name, const std::string& description, const std::string& environment,
              const std::list<KeyPackages>& keyPackages);

    // Whether the component is made of RPM (Debian) packages, told by its
    // first package; an empty component is an error.
    bool isRPM() const;
    bool isDeb() const;
};

// The name, a blank and the description.
std::ostream& operator<<(std::ostream& out, const Component& component);

// The values of one comma-separated line; values with blanks or commas are
// given in double quotes.
std::vector<std::string> splitCsv(const std::string& line);
// The same, read as fields: an empty item (between two commas, or after the
// last comma) is an empty value, so "a,,b," gives four values.
std::vector<std::string> splitCsvFields(const std::string& line);

#endif
