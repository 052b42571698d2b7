#ifndef WEBUI_SUMMARYPAGE_H
#define WEBUI_SUMMARYPAGE_H

// The start page: the products, their states and the operations on offer.

#include <string>

class TiXmlElement;

// Which operations the product rows make possible.
struct SummaryFlags {
    bool installOrUpgrade = false;
    bool updateComponents = false;
    bool addComponents = false;
    bool removeComponents = false;
};

// Appends the row of every product of the products element.
void writeProductRows(TiXmlElement* products, std::string& rows, SummaryFlags& flags);
// Appends one product's row; a product without a name, or with a release
// that lacks its id, action or version, has none.
void writeProductRow(TiXmlElement* product, std::string& rows, SummaryFlags& flags);

#endif
