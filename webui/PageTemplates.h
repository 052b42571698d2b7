#ifndef WEBUI_PAGETEMPLATES_H
#define WEBUI_PAGETEMPLATES_H

// The page template renderer and the helpers that prepare variable texts.

#include <cstddef>
#include <list>
#include <map>
#include <string>

#include "webui/Shttpd.h"

// Variable name to value; a value is false when it is "", "0", "false" or
// "no".
typedef std::map<std::string, std::string> TemplateVars;

// Renders the template into the free part of the reply buffer (cut at its
// end) and adds what it wrote to the bytes written; returns that count.
// Tags: {message_id}, {@variable}, {#section} {^inverted} {/end}, {! comment !}.
// An unresolved variable is entered into the map with an empty value.
size_t send_html_chunk(shttpd_arg* arg, const char* text, size_t length, TemplateVars& vars);

// "qm_version": the program's version text.
void addCommonTemplateVars(TemplateVars& vars);
// HTML-safe text (also for attribute values), line breaks as "<br/>\n".
// Only a well-formed hexadecimal character reference ("&#x41;") passes.
std::string textToHtml(const std::string& text);
// Every http and https URL as a link opening in a new window.
std::string linkifyUrls(const std::string& text);
// Marks one of the page's own HTML blocks (its markup and catalog texts,
// any outside text in it escaped) as markup for messagesBlock and returns
// it unchanged. Every other warning is shown as text.
std::string trustedHtmlBlock(const std::string& html);
// Appends the error block, or (without an error) one block per warning, to
// "error_message": the error text escaped, a warning escaped with its line
// breaks and links added, a trusted block as it is.
void messagesBlock(TemplateVars& vars, const std::list<std::string>& warnings, const std::string& errorText);
// Appends the paragraph that announces the refresh during a self-upgrade.
void selfUpgradeRefreshNotice(std::string& text);

#endif
