#ifndef COMMON_ERRORREPORTLOG_H
#define COMMON_ERRORREPORTLOG_H

#include <ostream>
#include <sstream>
#include <string>

// Writes into the text collected for the maker's error report and, unless
// its level is negative, also into the log at that level.
class ErrorReportLog {
public:
    explicit ErrorReportLog(int level) : level(level) {}

    ErrorReportLog& operator<<(const std::string& text);

    template <typename T>
    ErrorReportLog& operator<<(const T& value)
    {
        std::ostringstream out;
        out << value;
        return *this << out.str();
    }

    ErrorReportLog& operator<<(std::ostream& (*manip)(std::ostream&))
    {
        std::ostringstream out;
        out << manip;
        return *this << out.str();
    }

    // The text collected so far in this process.
    static std::string collected();
    // Forgets the collected text; tests only.
    static void reset();

    int level;
};

#endif
