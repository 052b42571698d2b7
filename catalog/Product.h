#ifndef CATALOG_PRODUCT_H
#define CATALOG_PRODUCT_H

#include <string>
#include <vector>

// One installable product of the catalog; every release of one product
// catalog file shares it.
class Product {
public:
    std::string id;
    std::string name;
    // Offered only as an upgrade of an installed copy.
    bool hidden_to_install = false;
    // Groups of key-package names; the installed version of the product is
    // that of the first of them the package system knows. The reader
    // guarantees a non-empty first group.
    std::vector<std::vector<std::string> > keypackages;
    std::vector<std::string> upgrade_codes;
    std::vector<std::string> product_codes;
    std::string active_icon;
    std::string disabled_icon;
    std::string product_site;
    std::string kb_article_upgrade_from_not_supported_versions;
    // Ids of products that cannot be installed beside this one.
    std::vector<std::string> incompatible_with;
};

#endif
