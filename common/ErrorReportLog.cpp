/*
 * Gathers the text of every ErrorReportLog object in one process-wide string, which is appended
 * to, copied and cleared under its mutex.
 */
#include "common/ErrorReportLog.h"

#include "common/Log.h"
#include "common/ReportStorage.h"

ReportStorage& reportStorage()
{
    // Never destroyed: reports may still be written while the process exits.
    static ReportStorage* storage = new ReportStorage;
    return *storage;
}

ErrorReportLog& ErrorReportLog::operator<<(const std::string& text)
{
    // Logging comes before the lock, so this call does not hold the mutex while the log is
    // written.
    if (level >= 0)
        Log::stream(level, false) << text;
    if (!text.empty()) {
        ReportStorage& storage = reportStorage();
        std::lock_guard<std::mutex> guard(storage.mutex);
        storage.collected += text;
    }
    return *this;
}

std::string ErrorReportLog::collected()
{
    ReportStorage& storage = reportStorage();
    std::lock_guard<std::mutex> guard(storage.mutex);
    // The returned copy is made before the guard lets go of the mutex.
    return storage.collected;
}

void ErrorReportLog::reset()
{
    ReportStorage& storage = reportStorage();
    std::lock_guard<std::mutex> guard(storage.mutex);
    storage.collected.clear();
}
