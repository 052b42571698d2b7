/*
 * Groups installation types by product id and finds them again by product and type name. add
 * creates a product entry on first sight and extends it later; getProduct and then
 * getInstallationType lead back to a type, and both throw instead of returning nothing.
 */
#include "components/InstTypesData.h"

#include "catalog/Build.h"
#include "catalog/Product.h"
#include "catalog/Release.h"
#include "common/error.h"

namespace {

// Bytes outside A to Z compare exactly after folding, whatever the locale.
bool sameIgnoringAsciiCase(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

} // namespace

// The reference points into the types vector, so a later add to the same product can invalidate
// it.
const InstallationType& InstTypesData::ProductTypes::getInstallationType(const std::string& name) const
{
    if (name.empty())
        throw error(3, 1, 1, 3) << "InstTypes data: tname is empty in request";
    for (const InstallationType& t : types)
        if (sameIgnoringAsciiCase(t.name, name))
            return t;
    throw error(3, 1, 1, 3) << "InstTypes data: can't get install type from product: " << product_id << "/"
                            << name;
}

void InstTypesData::add(const std::string& id, const std::string& name, const InstallationType& type)
{
    // The id alone decides: for a known id the given name is ignored and the first one stays.
    for (ProductTypes& p : products)
        if (p.product_id == id) {
            p.types.push_back(type);
            return;
        }
    products.push_back(ProductTypes{id, name, {type}});
}

void InstTypesData::add(const std::shared_ptr<Build>& build, const InstallationType& type)
{
    const auto& product = build->getRelease()->product;
    add(product->id, product->name, type);
}

const InstTypesData::ProductTypes& InstTypesData::getProduct(const std::string& id) const
{
    for (const ProductTypes& p : products)
        if (p.product_id == id)
            return p;
    throw error(3, 1, 1, 3) << "InstTypes data: can't get product by id='" << id << "'";
}
