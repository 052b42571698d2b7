/*
 * Keeps one type name per product in a list that is searched by product id.
 */
#include "textui/DlgInstTypes.h"

#include "components/InstTypesData.h"

DlgInstTypes::DlgInstTypes(const InstTypesData* types_) : types(types_), customize(false)
{
    for (const InstTypesData::ProductTypes& product : types->products)
        chosenType(product.product_id) = product.types.empty() ? std::string() : product.types.front().name;
}

std::string& DlgInstTypes::chosenType(const std::string& productId)
{
    for (std::pair<std::string, std::string>& choice : chosen)
        if (choice.first == productId)
            return choice.second;
    // Appending can move the elements, so a reference returned by an earlier call must not be used
    // afterwards.
    chosen.emplace_back(productId, std::string());
    return chosen.back().second;
}
