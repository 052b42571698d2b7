/*
 * Builds components, tells their package kind and splits comma-separated lines. The kind tests
 * cast the first package, so packages must be filled before they are called. splitCsv and
 * splitCsvFields share one scanner, splitList, and differ only in how it treats empty items.
 */
#include "messages/Text.h"
#include "packages/Component.h"

#include "common/error.h"
#include "messages/Messages.h"
#include "packages/DebPackage.h"
#include "packages/RPMPackage.h"

namespace {

const Package* firstPackage(const Component& c)
{
    if (c.packages.empty()) {
        throw error(1, 1, 1, 3) << formatText("err_empty_comp", {c.name});
    }
    return c.packages.front();
}

// A fixed set, so the result does not depend on the C locale, and a negative char is no problem as
// it would be for std::isspace.
bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

} // namespace

Component::Component(const std::string& name_, const std::string& description_,
                     const std::string& environment_, const std::list<KeyPackages>& keyPackages_)
    : fromComponent1(false),
      legacy(false),
      name(name_),
      description(description_),
      environment(environment_),
      keyPackages(keyPackages_),
      uninstallSupport(true),
      hidden(false),
      showInstalledHidden(false)
{
}

bool Component::isRPM() const
{
    return dynamic_cast<const RPMPackage*>(firstPackage(*this)) != nullptr;
}

bool Component::isDeb() const
{
    return dynamic_cast<const DebPackage*>(firstPackage(*this)) != nullptr;
}

std::ostream& operator<<(std::ostream& out, const Component& component)
{
    return out << component.name << ' ' << component.description;
}

namespace {

// Each round reads one item and the comma after it: a, "b,c" ,d gives the three values a, b,c and
// d. A blank line gives no values in either mode.
std::vector<std::string> splitList(const std::string& line, bool emptyItems)
{
    std::vector<std::string> result;
    size_t i = 0;
    const size_t n = line.size();
    bool afterComma = false;
    for (;;) {
        while (i < n && isSpace(line[i]))
            ++i;
        if (i >= n) {
            // A trailing comma adds an empty value only when reading fields; otherwise "a," gives
            // just "a".
            if (afterComma && emptyItems)
                result.push_back(std::string());
            return result;
        }
        if (line[i] == '"') {
            std::string value;
            ++i;
            while (i < n) {
                char c = line[i];
                // Only \" is an escape; a backslash before another character is kept. A quote left
                // open takes the rest of the line.
                if (c == '\\' && i + 1 < n && line[i + 1] == '"') {
                    value += '"';
                    i += 2;
                } else if (c == '"') {
                    ++i;
                    break;
                } else {
                    value += c;
                    ++i;
                }
            }
            result.push_back(value);
            // Whatever stands between the closing quote and the next comma is skipped.
            while (i < n && line[i] != ',')
                ++i;
            if (i >= n)
                return result;
            ++i;
            afterComma = true;
            continue;
        }
        if (line[i] == ',') {
            // An empty item (",," or a leading comma) is refused like any
            // other malformed list, unless the caller reads fields.
            if (!emptyItems)
                throw error() << Messages().getMessage("err_csv_no_quote");
            result.push_back(std::string());
            ++i;
            afterComma = true;
            continue;
        }
        size_t start = i;
        while (i < n && !isSpace(line[i]) && line[i] != ',')
            ++i;
        result.push_back(line.substr(start, i - start));
        while (i < n && isSpace(line[i]))
            ++i;
        if (i >= n)
            return result;
        // A second word after a blank needs quotes: "a b" is refused here.
        if (line[i] != ',')
            throw error() << Messages().getMessage("err_csv_no_quote");
        ++i;
        afterComma = true;
    }
}

}  // namespace

std::vector<std::string> splitCsv(const std::string& line)
{
    return splitList(line, false);
}

std::vector<std::string> splitCsvFields(const std::string& line)
{
    return splitList(line, true);
}
