#ifndef CATALOG_SOURCEURL_H
#define CATALOG_SOURCEURL_H

#include <string>

// A normalised update-source location. A local source is an absolute path
// (told from a network source by its leading "/" alone); a directory ends
// with "/"; a network location naming a ".inf3" file stays as it is.
class SourceUrl {
public:
    SourceUrl() {}
    // A "file://" location that does not end up an absolute path (a
    // relative one that does not exist) is a user error.
    explicit SourceUrl(const std::string& text);

    const std::string& str() const { return url; }
    bool empty() const { return url.empty(); }

private:
    std::string url;
};

bool isAbsolutePath(const std::string& location);
// The text up to the last "/", plus "/"; "/" when there is none.
std::string getDirName(const std::string& location);
// The text after the last "/"; the whole text when there is none.
std::string getBaseName(const std::string& location);
// The text with the password of every "scheme://user:password@" in it
// replaced by the mask, for log records and messages.
std::string maskUrlPassword(const std::string& text, const char* mask = "***");
// The URL without the "user:password@" of its authority; the user and the
// password, percent-decoded, go where asked ("" when the URL has none).
std::string withoutCredentials(const std::string& url, std::string* user = nullptr,
                               std::string* password = nullptr);
// Keeps the password of every "scheme://user:password@" in the text, as
// written and percent-decoded, out of every later log record.
void keepPasswordsOutOfLog(const std::string& text);

#endif
