#ifndef REPORTS_REPORTER_H
#define REPORTS_REPORTER_H

#include <ostream>
#include <string>

// Base of the status output and of every listing: the run's status with its
// error message and class, printed as text or as the XML status document.
class Reporter {
public:
    // status: 0 ok, 1 error, 2 busy. error_class must not be null.
    Reporter(int status, const std::string& error_message, const char* error_class);
    virtual ~Reporter();

    virtual std::ostream& put(std::ostream& out) const = 0;

    int status;
    std::string error_message;
    std::string error_class;
};

#endif
