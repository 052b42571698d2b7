#include "reports/StatusReporter.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include <tinyxml.h>

#include "common/Lock.h"
#include "common/Progress.h"
#include "messages/Messages.h"
#include "reports/StatusServer.h"

namespace {

// A record written by another process need not be terminated.
template <size_t N>
std::string text(const char (&field)[N])
{
    return std::string(field, ::strnlen(field, N));
}

// What the status server's failed bind left in the record, or "".
std::string serverFailure(const ProgressRecord& r)
{
    if (!r.server_error)
        return std::string();
    return "the status server can't listen on port " + std::to_string(STATUS_SERVER_PORT) + ": " +
           std::strerror(r.server_error);
}

}  // namespace

ProgressRecord seenFromOutside(const ProgressRecord& r, bool runHoldsLock)
{
    ProgressRecord seen = r;
    if (runHoldsLock || r.finished || r.stage == 0)
        return seen;
    // The lock goes with the process: a run that never said it finished
    // was killed.
    seen.finished = 1;
    seen.failed = 1;
    std::string why = Messages().getMessage("status_run_ended_unfinished");
    std::memset(seen.error_text, 0, sizeof seen.error_text);
    std::memcpy(seen.error_text, why.data(), std::min(why.size(), sizeof seen.error_text - 1));
    return seen;
}

TiXmlElement* makeProgressElement(const ProgressRecord& r)
{
    TiXmlElement* progress = new TiXmlElement("progress");
    if (r.finished)
        progress->SetAttribute("finished", "true");
    if (r.failed) {
        progress->SetAttribute("failed", "true");
        TiXmlElement* err = new TiXmlElement("error");
        err->LinkEndChild(new TiXmlText(text(r.error_text)));
        progress->LinkEndChild(err);
    }
    TiXmlElement* stage = new TiXmlElement("stage");
    stage->SetAttribute("stage", std::to_string(r.stage));
    stage->SetAttribute("stage_n", std::to_string(r.stage_n));
    stage->SetAttribute("id", text(r.stage_id));
    stage->SetAttribute("title", text(r.stage_title));
    progress->LinkEndChild(stage);
    TiXmlElement* step = new TiXmlElement("step");
    step->SetAttribute("step", std::to_string(r.step));
    step->SetAttribute("step_n", std::to_string(r.step_n));
    step->SetAttribute("id", text(r.step_id));
    step->SetAttribute("title", text(r.step_title));
    progress->LinkEndChild(step);
    return progress;
}

StatusReporter::StatusReporter(int status_, const std::string& error_message_,
                               const char* error_class_, int shm_key_,
                               const std::string& lock_path_)
    : Reporter(status_, error_message_, error_class_), shm_key(shm_key_), lock_path(lock_path_)
{
}

std::ostream& StatusReporter::put(std::ostream& out) const
{
    bool running = Lock::is_locked(0, lock_path) != 0;
    ProgressRecord record;
    {
        ProgressShm shm(shm_key, lock_path);
        record = seenFromOutside(*shm.data(), running);
    }
    const ProgressRecord& r = record;
    // A finished run needs no status server any more.
    if (r.finished)
        StatusServer::stop(lock_path);
    if (xmlOutput) {
        std::unique_ptr<TiXmlElement> progress(makeProgressElement(r));
        if (r.server_error)
            progress->SetAttribute("status_server_error", serverFailure(r));
        return writeXml(out, progress.get());
    }
    Reporter::put(out);
    out << "\n";
    if (r.finished) {
        if (r.failed)
            out << "Quillomat failed: " << text(r.error_text) << "\n";
        else
            out << "Quillomat finished. \n";
        out << "\n";
    }
    if (r.server_error)
        out << "Warning: " << serverFailure(r) << "\n";
    if (r.stage != 0) {
        out << "Overall progress: " << r.stage << "/" << r.stage_n << ": - " << text(r.stage_title)
            << "\n";
        out << "Current step: " << r.step << "/" << r.step_n << ": - " << text(r.step_title)
            << "\n";
    }
    out << std::flush;
    return out;
}
