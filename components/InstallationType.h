/*
 * Plain value describing one installation choice, whose components are held by name only.
 */
#ifndef COMPONENTS_INSTALLATIONTYPE_H
#define COMPONENTS_INSTALLATIONTYPE_H

#include <string>
#include <vector>

// A named preset of components of one product.
struct InstallationType {
    enum Kind { DECLARED = 0, FULL = 1, CUSTOM = 2 };

    InstallationType() : kind(DECLARED) {}
    InstallationType(const std::string& name, const std::string& description, int kind,
                     const std::vector<std::string>& components = std::vector<std::string>())
        : name(name), description(description), kind(kind), components(components)
    {
    }

    std::string name;
    std::string description;
    // Takes a Kind value but is a plain int, so the constructor accepts other numbers unchecked.
    int kind;
    std::vector<std::string> components;
};

#endif
