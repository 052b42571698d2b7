/*
 * Lets the operator pick one installation type per chosen product, on a page redrawn after each
 * entry. run() sets currentProduct first, because both showPage() and selectItem() look up the
 * listed types through it. A number either switches currentProduct or stores a type name through
 * chosenType(), and the next redraw shows the new marks. The page ends with customize telling
 * whether the components were asked for.
 */
#include "messages/Text.h"
#include "textui/TextDlgInstTypes.h"

#include <iomanip>
#include <ostream>

#include "components/InstTypesData.h"

void TextDlgInstTypes::showPage()
{
    const InstTypesData::ProductTypes& current = types->getProduct(currentProduct);
    const std::string heading = formatText("insttypes_page_hdr1", {current.product_name});
    if (chosen.size() == 1) {
        showHeader(heading);
        out() << text("insttypes_page_body") << "\n\n";
    } else {
        showHeader(text("insttypes_page_hdr"));
        out() << text("insttypes_page_body") << "\n\n";
        int number = 0;
        for (const InstTypesData::ProductTypes& product : types->products) {
            out() << std::setw(2) << std::right << ++number << ". (" << (product.product_id == currentProduct ? "*" : " ")
                  << ") " << product.product_name << " ("
                  << product.getInstallationType(chosenType(product.product_id)).name << " installation"
                  << ")\n";
        }
        out() << "\n" << heading << ":\n\n";
    }
    // Types are numbered on from the product list: with 3 products the first type is 4, with a
    // single product it is 1. selectItem() undoes the same offset, so the two must change
    // together.
    int number = chosen.size() == 1 ? 0 : static_cast<int>(types->products.size());
    const std::string& chosenName = chosenType(currentProduct);
    for (const InstallationType& type : current.types) {
        out() << std::setw(2) << std::right << ++number << ". (" << (type.name == chosenName ? "*" : " ") << ") "
              << type.name << "\n" << std::string(7, ' ') << type.description << "\n\n";
    }
    out() << "\n" << text("insttypes_page_bottom");
}

void TextDlgInstTypes::selectItem(int number)
{
    int products = static_cast<int>(types->products.size());
    if (chosen.size() >= 2) {
        if (number >= 1 && number <= products) {
            auto product = types->products.begin();
            std::advance(product, number - 1);
            currentProduct = product->product_id;
            return;
        }
        // Past the products, the rest counts within the current types: with 3 products, entry 5
        // becomes 2 and picks types[1].
        number -= products;
    }
    const InstTypesData::ProductTypes& current = types->getProduct(currentProduct);
    // A number outside the list changes nothing, and the page is simply shown again.
    if (number >= 1 && number <= static_cast<int>(current.types.size()))
        chosenType(currentProduct) = current.types[number - 1].name;
}

int TextDlgInstTypes::run()
{
    customize = false;
    // Without a chosen product there is no front() to start from, so the page is skipped.
    if (chosen.empty())
        return NEXT;
    currentProduct = chosen.front().first;
    auto next = [this] {
        customize = false;
        return true;
    };
    return runWizardPage([this] { showPage(); }, next, [this](const Choice& choice) {
        if (choice.isNumber) {
            selectItem(choice.number);
            return STAY;
        }
        if (choice.letter != 'L')
            return UNLISTED;
        // L also leaves with NEXT, so customize is what tells it apart from N.
        customize = true;
        // The returns of this lambda must all deduce the same type, hence the cast.
        return static_cast<int>(NEXT);
    });
}
