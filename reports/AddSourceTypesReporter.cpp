/*
 * Prints a fixed table of source types, as an XML element or as padded text columns. put supplies
 * the running system's vendor, and putFor does the work for whatever vendor it is given.
 */
#include "reports/AddSourceTypesReporter.h"

#include <iomanip>
#include <memory>
#include <vector>

#include <tinyxml.h>

#include "common/Opsys.h"

namespace {

struct SourceKind {
    const char* name;
    const char* url_type;
    const char* auth;
};

const SourceKind kinds[] = {
    {"repomd", "network", "possible"},
    {"directory", "local", "impossible"},
};

}  // namespace

AddSourceTypesReporter::AddSourceTypesReporter(int status_, const std::string& error_message_,
                                               const char* error_class_)
    : Reporter(status_, error_message_, error_class_)
{
}

std::ostream& AddSourceTypesReporter::put(std::ostream& out) const
{
    return putFor(out, Opsys::current()->vendor);
}

std::ostream& AddSourceTypesReporter::putFor(std::ostream& out, const std::string& vendor) const
{
    std::vector<SourceKind> table;
    // The names must match exactly, case included. For these two the table stays empty, which
    // gives an empty sources element or the heading alone.
    if (vendor != "Debian" && vendor != "Ubuntu")
        table.assign(std::begin(kinds), std::end(kinds));
    if (xmlOutput) {
        std::unique_ptr<TiXmlElement> sources(new TiXmlElement("sources"));
        for (const SourceKind& kind : table) {
            TiXmlElement* source = new TiXmlElement("source");
            source->SetAttribute("type", kind.name);
            source->SetAttribute("url_type", kind.url_type);
            source->SetAttribute("auth", kind.auth);
            // The parent takes ownership of the child, so the root alone needs a unique_ptr.
            sources->LinkEndChild(source);
        }
        return writeXml(out, sources.get());
    }
    out << std::left << std::setw(16) << "Typename" << std::setw(16) << "Type of URL"
        << std::setw(20) << "Authentification" << "\n";
    // std::left stays set on the stream, but setw holds for one item and has to be repeated.
    for (const SourceKind& kind : table)
        out << std::setw(16) << kind.name << std::setw(16) << kind.url_type << std::setw(20)
            << kind.auth << "\n";
    return out << std::flush;
}
