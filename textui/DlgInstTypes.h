#ifndef TEXTUI_DLGINSTTYPES_H
#define TEXTUI_DLGINSTTYPES_H

#include <string>
#include <utility>
#include <vector>

#include "common/checked_pointer.h"
#include "textui/Dialog.h"

class InstTypesData;

// The installation-type page: one chosen type per product.
class DlgInstTypes : public Dialog {
public:
    typedef std::vector<std::pair<std::string, std::string> > choices_t;

    // Every product starts with its first type chosen.
    explicit DlgInstTypes(const InstTypesData* types);

    // The chosen type name of the product; a product not chosen yet is
    // appended with an empty name.
    std::string& chosenType(const std::string& productId);

    checked_pointer<const InstTypesData> types;
    // (product id, type name), in the order of the products.
    choices_t chosen;
    // The operator asked to view or change the components.
    bool customize;
};

#endif
