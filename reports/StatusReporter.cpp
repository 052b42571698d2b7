/*
 * Turns the shared-memory progress record into a status listing, as text or as XML. The put method
 * attaches to the record, stops the status server if the run has finished, and then prints. The
 * XML element is built by makeProgressElement, which the status server also uses for its answers,
 * so a change to it changes both outputs.
 */
#include "reports/StatusReporter.h"

#include <cstring>
#include <memory>

#include <tinyxml.h>

#include "common/Progress.h"
#include "reports/StatusServer.h"

namespace {

// A record written by another process need not be terminated.
template <size_t N>
std::string text(const char (&field)[N])
{
    // strnlen stops at N, so a field filled to its last byte yields N characters instead of a read
    // beyond the array.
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

TiXmlElement* makeProgressElement(const ProgressRecord& r)
{
    // LinkEndChild hands each child to its parent, so deleting the returned element frees the
    // whole tree.
    TiXmlElement* progress = new TiXmlElement("progress");
    // An unset flag leaves the attribute out; readers must test for its presence, as "false" is
    // not written.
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
    ProgressShm shm(shm_key, lock_path);
    // This refers directly into the attached memory, so it must not be used after shm is gone.
    const ProgressRecord& r = *shm.data();
    // A finished run needs no status server any more.
    if (r.finished)
        StatusServer::stop(lock_path);
    if (xmlOutput) {
        // writeXml copies the body, so the element remains owned here and is freed on return.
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
    // Stage 0 means there is no progress to show yet. Stage 2 of 5 prints "Overall progress: 2/5:
    // - " and the title.
    if (r.stage != 0) {
        out << "Overall progress: " << r.stage << "/" << r.stage_n << ": - " << text(r.stage_title)
            << "\n";
        out << "Current step: " << r.step << "/" << r.step_n << ": - " << text(r.step_title)
            << "\n";
    }
    out << std::flush;
    return out;
}
