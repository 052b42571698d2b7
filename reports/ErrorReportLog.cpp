#include "reports/ErrorReportLog.h"

#include <mutex>

#include "common/Log.h"

namespace {

// The web interface writes from its loop and from the installation thread.
std::mutex text_mutex;
std::string report_text;

} // namespace

ErrorReportLog& ErrorReportLog::operator<<(const std::string& text)
{
    if (level >= 0)
        Log::stream(level, false) << text;
    if (!text.empty()) {
        std::lock_guard<std::mutex> guard(text_mutex);
        report_text += text;
    }
    return *this;
}

std::string ErrorReportLog::collected()
{
    std::lock_guard<std::mutex> guard(text_mutex);
    return report_text;
}

void ErrorReportLog::reset()
{
    std::lock_guard<std::mutex> guard(text_mutex);
    report_text.clear();
}
