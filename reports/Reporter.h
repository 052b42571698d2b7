#ifndef REPORTS_REPORTER_H
#define REPORTS_REPORTER_H

#include <ostream>
#include <string>

class TiXmlElement;

// Set by the driver's option parser before any reporter runs: every status
// of the run as the XML document, and the word put before "ok", "error" or
// "busy" in it ("install_", "query_" or nothing).
extern bool xmlOutput;
extern std::string xmlStatusPrefix;

// Base of the status output and of every listing: the run's status with its
// error message and class, printed as text or, with --enable-xml-output, as
// the XML status document (root element "quillomat").
class Reporter {
public:
    enum { STATUS_OK = 0, STATUS_ERROR = 1, STATUS_BUSY = 2 };

    // status: 0 ok, 1 error, 2 busy. error_class must not be null.
    Reporter(int status, const std::string& error_message, const char* error_class);
    virtual ~Reporter();

    // Text: "\n", "\nERROR: " or "\nBUSY: ", the message and a line end.
    // XML: the status document without a body; an error also goes to
    // standard error as "ERROR: " and the message.
    virtual std::ostream& put(std::ostream& out) const;

    // The status document with a copy of body (may be null) as the root's
    // only child, compact, one line end, flushed.
    std::ostream& writeXml(std::ostream& out, const TiXmlElement* body) const;

    int status;
    std::string error_message;
    std::string error_class;
};

#endif
