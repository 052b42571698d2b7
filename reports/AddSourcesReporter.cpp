/*
 * Prints the given sources in list order, as XML or as text columns, reading them through the
 * pointer passed at construction. Both forms send the URL through maskUrlPassword. An empty list
 * gives an empty sources element or the heading alone.
 */
#include "reports/AddSourcesReporter.h"

#include <iomanip>
#include <memory>

#include <tinyxml.h>

#include "fetch/SourceUrl.h"

AddSourcesReporter::AddSourcesReporter(int status_, const std::string& error_message_,
                                       const char* error_class_,
                                       const std::vector<Source>* source_list_)
    : Reporter(status_, error_message_, error_class_), source_list(source_list_)
{
}

std::ostream& AddSourcesReporter::put(std::ostream& out) const
{
    if (xmlOutput) {
        std::unique_ptr<TiXmlElement> sources(new TiXmlElement("sources"));
        for (const Source& s : *source_list) {
            TiXmlElement* source = new TiXmlElement("source");
            source->SetAttribute("type", s.type);
            source->SetAttribute("priority", std::to_string(s.priority));
            // A login in a source URL is the operator's secret: never printed.
            source->SetAttribute("url", maskUrlPassword(s.url));
            // The child now belongs to the parent and is deleted with it.
            sources->LinkEndChild(source);
        }
        return writeXml(out, sources.get());
    }
    out << std::left << std::setw(16) << "Type" << std::setw(16) << "Priority" << std::setw(16)
        << "URL" << "\n";
    // The widths are minimums: a type longer than 16 characters is printed whole and shifts the
    // columns after it.
    for (const Source& s : *source_list)
        out << std::setw(16) << s.type << std::setw(16) << s.priority << std::setw(16)
            << maskUrlPassword(s.url) << "\n";
    return out << std::flush;
}
