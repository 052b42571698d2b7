/*
 * Reads one posted field against a length limit, and builds the answer a page shows when a value
 * was refused. The second part asks the installer again and changes only the status of a good
 * answer.
 */
#include "webui/FormFields.h"

#include <tinyxml.h>

#include <vector>

#include "webui/BackendCalls.h"

bool formField(shttpd_arg* arg, const std::string& name, size_t limit, std::string& value)
{
    // One byte more than the limit tells a long value from one that fits.
    std::vector<char> buf(limit + 2);
    int got = arg->in.buf ? shttpd_get_var(name.c_str(), arg->in.buf, arg->in.len, buf.data(),
                                           static_cast<int>(buf.size()))
                          : -1;
    value.assign(buf.data(), got > 0 ? static_cast<size_t>(got) : 0);
    // A missing body or field gives a negative count, which passes as an empty value. With limit
    // 1023, a count of 1024 is refused.
    return got <= static_cast<int>(limit);
}

std::string refusedFormAnswer(const std::string& pageRequestText)
{
    std::string answer = backendTransport(pageRequestText);
    TiXmlDocument document;
    document.Parse(answer.c_str());
    TiXmlElement* root = document.RootElement();
    if (!root || root->ValueStr() != "quillomat" || !root->Attribute("status") ||
        (root->ValueStr() == "quillomat" && std::string(root->Attribute("status")) != "ok"))
        return answer;
    // Reached only by an "ok" answer, so a failure of the installer itself comes through
    // unchanged.
    root->SetAttribute("status", "bad_values");
    TiXmlPrinter printer;
    printer.SetStreamPrinting();
    document.Accept(&printer);
    return printer.Str();
}
