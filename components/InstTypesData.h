#ifndef COMPONENTS_INSTTYPESDATA_H
#define COMPONENTS_INSTTYPESDATA_H

#include <list>
#include <memory>
#include <string>
#include <vector>

#include "components/InstallationType.h"

class Build;

// The installation types of every product loaded for a fresh installation,
// in the order the products were first added.
class InstTypesData {
public:
    struct ProductTypes {
        std::string product_id;
        std::string product_name;
        std::vector<InstallationType> types;

        // First type whose name matches ignoring ASCII case.
        const InstallationType& getInstallationType(const std::string& name) const;
    };

    void add(const std::shared_ptr<Build>& build, const InstallationType& type);
    void add(const std::string& product_id, const std::string& product_name, const InstallationType& type);
    const ProductTypes& getProduct(const std::string& product_id) const;

    // A list keeps references to entries valid while others are added.
    std::list<ProductTypes> products;
};

#endif
