/*
 * Prints the status of a run either as plain text or as a compact XML document, depending on the
 * global xmlOutput. Derived reporters build on both halves: they call put for the status text, or
 * writeXml with their own element as the body.
 */
#include "reports/Reporter.h"

#include <iostream>

#include <tinyxml.h>

bool xmlOutput = false;
std::string xmlStatusPrefix;

Reporter::Reporter(int status_, const std::string& error_message_, const char* error_class_)
    : status(status_), error_message(error_message_), error_class(error_class_)
{
}

Reporter::~Reporter() {}

std::ostream& Reporter::put(std::ostream& out) const
{
    if (xmlOutput) {
        if (status == STATUS_ERROR)
            std::cerr << "ERROR: " << error_message << "\n" << std::flush;
        return writeXml(out, nullptr);
    }
    if (status == STATUS_ERROR)
        out << "\nERROR: ";
    else if (status == STATUS_BUSY)
        out << "\nBUSY: ";
    else
        out << "\n";
    out << error_message << "\n" << std::flush;
    return out;
}

std::ostream& Reporter::writeXml(std::ostream& out, const TiXmlElement* body) const
{
    TiXmlDocument doc;
    doc.LinkEndChild(new TiXmlDeclaration("1.0", "UTF-8", "yes"));
    TiXmlElement* root = new TiXmlElement("quillomat");
    doc.LinkEndChild(root);
    // The prefix and the word are joined, so "install_" with status 0 gives "install_ok". A status
    // outside the three known values leaves the prefix alone.
    std::string word = xmlStatusPrefix;
    if (status == STATUS_OK)
        word += "ok";
    else if (status == STATUS_ERROR)
        word += "error";
    else if (status == STATUS_BUSY)
        word += "busy";
    root->SetAttribute("status", word);
    // The class is written just as a companion of a message; without a message it is left out.
    if (!error_message.empty()) {
        root->SetAttribute("error_message", error_message);
        if (!error_class.empty())
            root->SetAttribute("error_class", error_class);
    }
    if (body)
        root->InsertEndChild(*body);
    // Stream printing is TinyXML's compact form: no indentation, no breaks.
    TiXmlPrinter printer;
    printer.SetStreamPrinting();
    doc.Accept(&printer);
    out << printer.CStr() << "\n" << std::flush;
    return out;
}
