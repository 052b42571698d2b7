#ifndef WEBUI_PAGEREPLIES_H
#define WEBUI_PAGEREPLIES_H

// The reply writers every page shares. Each writes straight into the
// request's reply buffer; the ones that produce a whole reply set
// end-of-output.

#include <string>

#include "webui/Shttpd.h"

// Copies the bytes when they fit into the free part of the reply buffer
// and returns the count; otherwise writes nothing, sets end-of-output and
// returns 0.
unsigned writeReplyBytes(shttpd_arg* arg, const void* bytes, unsigned count);

// "HTTP/1.1 200 OK", the content type, "Content-length", the bytes; all
// set end-of-output and return what writeReplyBytes returned.
unsigned replyGif(shttpd_arg* arg, const void* bytes, unsigned count);
unsigned replyPng(shttpd_arg* arg, const void* bytes, unsigned count);
unsigned replyJpeg(shttpd_arg* arg, const void* bytes, unsigned count);
unsigned replyCss(shttpd_arg* arg, const void* bytes, unsigned count);
unsigned replyJs(shttpd_arg* arg, const void* bytes, unsigned count);
unsigned replyHtmlResource(shttpd_arg* arg, const void* bytes, unsigned count);
unsigned replyText(shttpd_arg* arg, const void* bytes, unsigned count);

// Status line and header block of an HTML page; end-of-output stays clear.
void sendHtmlHeaders(shttpd_arg* arg);
// Header block of a download; end-of-output stays clear.
void replyAttachment(shttpd_arg* arg, const std::string& fileName, const std::string& contentType);
// Refresh to the summary page, after a header block the caller wrote.
void sendRedirectPage(shttpd_arg* arg);
void sendInternalErrorPage(shttpd_arg* arg, const std::string& errorText);
// The refusals in the pages' layout, with the way back to the summary.
void sendForbiddenPage(shttpd_arg* arg, const std::string& reason);
// What the server answers for a path it has no page for.
void sendNotFoundPage(shttpd_arg* arg);
// The page of a request whose call to the installer did not come back in
// time: the installer is busy, with what when its progress says, and the
// page reloads itself. Runs on the serving thread beside the calls.
void sendBusyPage(shttpd_arg* arg);
// What the installer's progress record says it is doing, as a short line
// of plain text; empty when nothing runs or the record cannot be read.
std::string installerActivity();

// Runs the page; any exception that leaves it becomes the internal-error
// page with its text in place of what the page wrote, so the one child
// goes on serving. The URI table registers each page as guardedPage<page>.
void runGuarded(shttpd_arg* arg, shttpd_callback_t page);
template <shttpd_callback_t page>
void guardedPage(shttpd_arg* arg)
{
    runGuarded(arg, page);
}

#endif
