/*
 * Writes HTTP replies into the request's output buffer, where out.num_bytes marks the end of what
 * has been written. Small writers send a status line, headers and bytes; the page writers fill a
 * template with escaped texts. SHTTPD_END_OF_OUTPUT tells the server that a reply is complete, so
 * a writer that leaves it clear expects its caller to add a body and set it. runGuarded wraps a
 * page, and when an exception leaves it, winds the buffer back and writes an error page instead.
 */
#include "webui/PageReplies.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cstring>
#include <exception>

#include "fetch/tinybind.h"
#include "common/Constants.h"
#include "common/Log.h"
#include "common/Progress.h"
#include "common/error.h"
#include "messages/Messages.h"
#include "messages/Text.h"
#include "webui/EmbeddedFiles.h"
#include "webui/PageAccess.h"
#include "webui/PageTemplates.h"

namespace {

// Shared body of the typed writers below. Headers go first and the bytes follow in one piece,
// since writeReplyBytes copies the whole block or nothing.
unsigned replyResource(shttpd_arg* arg, const char* contentType, bool withLength, const void* bytes,
                       unsigned count)
{
    shttpd_printf(arg, "HTTP/1.1 200 OK\r\n");
    shttpd_printf(arg, "Content-Type: %s\r\n", contentType);
    if (withLength)
        shttpd_printf(arg, "Content-length: %u\r\n", count);
    shttpd_printf(arg, "\r\n");
    unsigned written = writeReplyBytes(arg, bytes, count);
    arg->flags |= SHTTPD_END_OF_OUTPUT;
    return written;
}

}  // namespace

unsigned writeReplyBytes(shttpd_arg* arg, const void* bytes, unsigned count)
{
    // The subtraction is unsigned and relies on num_bytes not exceeding len; otherwise room would
    // wrap to a huge number. With len 1000 and num_bytes 900, a block of 100 bytes still fits and
    // one of 101 does not.
    unsigned room = static_cast<unsigned>(arg->out.len) - static_cast<unsigned>(arg->out.num_bytes);
    if (room < count) {
        arg->flags |= SHTTPD_END_OF_OUTPUT;
        return 0;
    }
    // An empty block skips memcpy, so bytes may be null when count is 0.
    if (count)
        std::memcpy(arg->out.buf + arg->out.num_bytes, bytes, count);
    arg->out.num_bytes += static_cast<int>(count);
    return count;
}

unsigned replyGif(shttpd_arg* arg, const void* bytes, unsigned count)
{
    return replyResource(arg, "image/gif", true, bytes, count);
}

unsigned replyPng(shttpd_arg* arg, const void* bytes, unsigned count)
{
    return replyResource(arg, "image/png", true, bytes, count);
}

unsigned replyJpeg(shttpd_arg* arg, const void* bytes, unsigned count)
{
    return replyResource(arg, "image/jpeg", true, bytes, count);
}

unsigned replyCss(shttpd_arg* arg, const void* bytes, unsigned count)
{
    return replyResource(arg, "text/css", true, bytes, count);
}

unsigned replyJs(shttpd_arg* arg, const void* bytes, unsigned count)
{
    return replyResource(arg, "text/javascript", true, bytes, count);
}

unsigned replyHtmlResource(shttpd_arg* arg, const void* bytes, unsigned count)
{
    return replyResource(arg, "text/html", false, bytes, count);
}

unsigned replyText(shttpd_arg* arg, const void* bytes, unsigned count)
{
    return replyResource(arg, "text/plain", false, bytes, count);
}

void sendHtmlHeaders(shttpd_arg* arg)
{
    shttpd_printf(arg, "HTTP/1.1 200 OK\r\n");
    shttpd_printf(arg, "Content-Type: text/html\r\n");
    shttpd_printf(arg, "\r\n");
}

// Writes headers only. The caller adds the content and sets end-of-output when the download is
// done.
void replyAttachment(shttpd_arg* arg, const std::string& fileName, const std::string& contentType)
{
    shttpd_printf(arg, "HTTP/1.1 200 OK\r\n");
    shttpd_printf(arg, "Content-Type: %s\r\n", contentType.c_str());
    shttpd_printf(arg, "Content-Disposition: attachment; filename=%s\r\n", fileName.c_str());
    shttpd_printf(arg, "\r\n");
}

void sendRedirectPage(shttpd_arg* arg)
{
    // The blank line ends the caller's header block, so any header must be written before this
    // call.
    shttpd_printf(arg, "\r\n\r\n");
    shttpd_printf(arg, "<html>\r\n");
    shttpd_printf(arg, "<head>\r\n");
    shttpd_printf(arg, "<meta http-equiv=\"refresh\" content=\"0; url=%s\"/>", "/summary.html");
    shttpd_printf(arg, "</head><body>\r\n");
    shttpd_printf(arg, "</body></html>\r\n");
    arg->flags |= SHTTPD_END_OF_OUTPUT;
}

// Needs no template, which is why it can also report that a template is missing. errorText is
// plain text and is escaped here; a caller must not escape it first.
void sendInternalErrorPage(shttpd_arg* arg, const std::string& errorText)
{
    Messages messages;
    shttpd_printf(arg, "HTTP/1.1 200 OK\r\n");
    shttpd_printf(arg, "Content-Type: text/html\r\n");
    shttpd_printf(arg, "\r\n\r\n");
    shttpd_printf(arg, "<html>\r\n");
    shttpd_printf(arg, "<head><title>%s</title></head>\r\n", textToHtml(messages.getMessage("web_caption")).c_str());
    shttpd_printf(arg, "<body>\r\n");
    shttpd_printf(arg, "Internal error occurred:<br>\r\n");
    shttpd_printf(arg, "%s<br>\r\n", textToHtml(errorText).c_str());
    shttpd_printf(arg, "<hr>\r\n");
    shttpd_printf(arg, "</body></html>\r\n");
    arg->flags |= SHTTPD_END_OF_OUTPUT;
}

namespace {

// The house layout with the title, the sentence and the way back to the
// summary, after the status line.
void sendRefusalPage(shttpd_arg* arg, const char* status, const char* titleId, const std::string& sentence)
{
    const std::string title = textToHtml(Messages().getMessage(titleId));
    shttpd_printf(arg, "HTTP/1.1 %s\r\n", status);
    shttpd_printf(arg, "Content-Type: text/html\r\n");
    shttpd_printf(arg, "\r\n\r\n");
    TemplateVars vars;
    addCommonTemplateVars(vars);
    vars["error_title"] = title;
    // The renderer inserts variable values as they are, so the sentence has to be escaped before
    // it goes into vars.
    vars["error_sentence"] = textToHtml(sentence);
    if (const EmbeddedFile* page = findEmbeddedFile("templates/error.html"))
        send_html_chunk(arg, reinterpret_cast<const char*>(page->data), page->size, vars);
    else
        shttpd_printf(arg, "<html><body><h1>%s</h1>%s<br></body></html>\r\n", title.c_str(),
                      vars["error_sentence"].c_str());
    arg->flags |= SHTTPD_END_OF_OUTPUT;
}

}  // namespace

// The reason is plain text; sendRefusalPage escapes it.
void sendForbiddenPage(shttpd_arg* arg, const std::string& reason)
{
    sendRefusalPage(arg, "403", "web_forbidden_title", reason);
}

void sendNotFoundPage(shttpd_arg* arg)
{
    sendRefusalPage(arg, "404 Not Found", "web_not_found_title", Messages().getMessage("web_not_found_text"));
}

// Copies one title out of the shared progress record. Any failure on the way gives an empty
// string, so a caller needs no error handling.
std::string installerActivity()
{
    // Read without lock 2: a stopped installer may hold it, and the busy
    // page must not wait. A torn text only shows wrongly, never overruns.
    int id = ::shmget(static_cast<key_t>(PROGRESS_SHM_KEY), sizeof(ProgressRecord), 0);
    // No IPC_CREAT is passed, so the lookup never creates a segment: without a running installer's
    // record there is simply no text.
    if (id < 0)
        return std::string();
    struct shmid_ds info;
    uid_t me = ::geteuid();
    // The key is open to any process, so the segment must be owned and created by this process's
    // effective user. shmget also accepts a larger segment than asked for; the size test demands
    // exactly one ProgressRecord.
    if (::shmctl(id, IPC_STAT, &info) != 0 || info.shm_perm.uid != me || info.shm_perm.cuid != me ||
        info.shm_segsz != sizeof(ProgressRecord))
        return std::string();
    void* at = ::shmat(id, nullptr, SHM_RDONLY);
    // shmat reports failure as -1, not as a null pointer.
    if (at == reinterpret_cast<void*>(-1))
        return std::string();
    const ProgressRecord* record = static_cast<const ProgressRecord*>(at);
    std::string text;
    if (!record->finished && !record->failed) {
        // The step title is the more precise one and wins when it is not empty. strnlen stops
        // after 200 bytes, so the copy ends even if no NUL is found. The copy has to be made
        // before shmdt, since title points into the segment.
        const char* title = record->step_title[0] ? record->step_title : record->stage_title;
        text.assign(title, strnlen(title, 200));
    }
    ::shmdt(at);
    // Control bytes become blanks to keep the text on one line. The cast keeps UTF-8 bytes from
    // counting as negative and being blanked.
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = ' ';
    return text;
}

void sendBusyPage(shttpd_arg* arg)
{
    // Requires that arg->priv points to the ShttpdRequest of this request.
    const ShttpdRequest& request = *static_cast<const ShttpdRequest*>(arg->priv);
    std::string reload = request.busyReload;
    // Without a reload address of its own the page loads the same request again: uri "/a.html"
    // with query "x=1" gives "/a.html?x=1".
    if (reload.empty())
        reload = request.uri + (request.hasQueryString ? "?" + request.queryString : std::string());
    TemplateVars vars;
    addCommonTemplateVars(vars);
    vars["reload_url"] = textToHtml(reload);
    std::string activity = installerActivity();
    // An empty value counts as false in a template section, so a template can leave the sentence
    // out.
    vars["busy_doing"] = activity.empty() ? std::string() : textToHtml(formatText("web_busy_doing", {activity}));
    // A form that never reached the installer: the operator must know the
    // change was not made.
    vars["busy_form_dropped"] = dropWaitingForm(arg) ? textToHtml(text("web_busy_form_dropped")) : std::string();
    shttpd_printf(arg, "HTTP/1.1 503 Service Unavailable\r\n");
    // busyHeaders goes in before the blank line that ends the headers, so it must be empty or end
    // with its own line break.
    shttpd_printf(arg, "Content-Type: text/html\r\nRetry-After: 5\r\n%s", request.busyHeaders.c_str());
    shttpd_printf(arg, "\r\n");
    if (const EmbeddedFile* page = findEmbeddedFile("templates/busy.html"))
        send_html_chunk(arg, reinterpret_cast<const char*>(page->data), page->size, vars);
    arg->flags |= SHTTPD_END_OF_OUTPUT;
}

// The position and flags are saved before the page runs, because they are what the reply is wound
// back to after an exception. Bytes in the buffer before that point are kept.
void runGuarded(shttpd_arg* arg, shttpd_callback_t page)
{
    int start = arg->out.num_bytes;
    unsigned flags = arg->flags;
    std::string text;
    try {
        page(arg);
        return;
    } catch (const error& e) {
        text = e.getText();
    } catch (const tinybind::err& e) {
        text = e.message;
    } catch (const std::exception& e) {
        text = e.what();
    } catch (...) {
        text = "unexpected exception";
    }
    // The path only: a query may hold the one-time secret.
    const char* uri = shttpd_get_env(arg, "REQUEST_URI");
    // For "/a.html?x=1" this gives "/a.html"; without a REQUEST_URI the path is empty.
    std::string path = uri ? std::string(uri).substr(0, std::strcspn(uri, "?")) : std::string();
    Log::stream(0, true) << "ERROR: the page " << path << " failed: " << text;
    // What the page had written goes: the error page replaces it whole.
    arg->out.num_bytes = start;
    // Restores the flags from before the page, with end-of-output cleared; the error page sets it
    // again once it is complete.
    arg->flags = flags & ~static_cast<unsigned>(SHTTPD_END_OF_OUTPUT);
    sendInternalErrorPage(arg, text);
}
