#include "reports/Reporter.h"

Reporter::Reporter(int status_, const std::string& error_message_, const char* error_class_)
    : status(status_), error_message(error_message_), error_class(error_class_)
{
}

Reporter::~Reporter() {}
