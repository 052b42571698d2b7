/*
 * Turns the text naming an update source into an absolute local path or a network URL, and takes
 * credentials out of URLs for use, display and logging. The constructor picks a branch by the
 * prefix, or by what exists on disk, and hands the text to processLocal or processNetwork. The
 * three credential functions each find the authority between "://" and the next delimiter on their
 * own, so a change to that rule concerns all of them.
 */
#include "fetch/SourceUrl.h"

#include <cctype>

#include <unistd.h>

#include <climits>

#include "common/Log.h"
#include "common/error.h"
#include "common/fileops.h"
#include "messages/Text.h"

namespace {

bool startsWith(const std::string& text, const char* prefix)
{
    // compare clamps the length to the text, so a text shorter than the prefix is simply unequal.
    return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

// With the working directory /srv, "data" becomes "/srv/data"; "." and ".." components are kept.
// If getcwd fails the path comes back still relative, so the caller has to check.
std::string absoluteForm(const std::string& path)
{
    if (path.empty() || path[0] == '/')
        return path;
    char buf[PATH_MAX];
    if (!::getcwd(buf, sizeof buf))
        return path;
    return std::string(buf) + "/" + path;
}

std::string processLocal(const std::string& given)
{
    std::string path = given;
    if (fileops::exists(path))
        path = absoluteForm(path);
    if (fileops::is_directory(path) && (path.empty() || path[path.size() - 1] != '/'))
        path += "/";
    return path;
}

std::string processNetwork(const std::string& given)
{
    std::string url = given;
    if (url.find("://") == std::string::npos)
        url = "http://" + url;
    size_t scheme = url.find("://");
    if (scheme == std::string::npos)
        throw internalError("SourceUrl.cpp", 135);
    if (scheme + 3 == url.size())
        return std::string();
    bool namesInf3 = url.size() >= 5 && url.compare(url.size() - 5, 5, ".inf3") == 0;
    if (url.find('/', scheme + 3) != std::string::npos && namesInf3)
        return url;
    if (url[url.size() - 1] != '/')
        url += "/";
    return url;
}

} // namespace

SourceUrl::SourceUrl(const std::string& text)
{
    Log::stream(2, true) << "SourceUrl: original source url is " << maskUrlPassword(text);
    url = text;
    if (url.empty())
        return;
    if (startsWith(url, "file://")) {
        url.erase(0, 7);
        Log::stream(3, true) << "DEBUG: SourceUrl: process as local source, 'file://' proto specified.";
        url = processLocal(url);
        // Left relative, it would pass for a network location later.
        if (!isAbsolutePath(url))
            throw error(ERR_USER, 1, 1, 2)
                << formatText("err_src_not_absolute", {text});
    } else if (startsWith(url, "http://") || startsWith(url, "ftp://")) {
        Log::stream(3, true)
            << "DEBUG: SourceUrl: process as network source, 'http://' or 'ftp://' proto specified.";
        url = processNetwork(url);
    } else if (url[0] == '/') {
        Log::stream(3, true) << "DEBUG: SourceUrl: process as local, '/' at begin is unix path.";
        url = processLocal(url);
    } else if (url.size() >= 3 && url[1] == ':' && url[2] == '\\') {
        Log::stream(3, true) << "DEBUG: SourceUrl: process as local, <drive> letter and ':\\' at "
                                "begin, seems windows path.";
        url = processLocal(url);
    } else if (fileops::exists(url)) {
        // A name found on disk wins over a host of the same name, so this test has to stay ahead
        // of the network fallback.
        Log::stream(3, true) << "DEBUG: SourceUrl: process as local because 'url' exist in filesystem.";
        url = processLocal(url);
    } else {
        Log::stream(3, true) << "DEBUG: SourceUrl: process as network with hope on success.";
        url = processNetwork(url);
    }
    Log::stream(2, true) << "SourceUrl: fixed url is " << maskUrlPassword(url);
}

bool isAbsolutePath(const std::string& location)
{
    return !location.empty() && location[0] == '/';
}

// A slash at position 0 leaves an empty substring, so "/x" gives "/", while "/a/b" gives "/a/".
std::string getDirName(const std::string& location)
{
    size_t slash = location.rfind('/');
    if (slash == std::string::npos)
        return "/";
    return location.substr(0, slash) + "/";
}

std::string getBaseName(const std::string& location)
{
    size_t slash = location.rfind('/');
    if (slash == std::string::npos)
        return location;
    return location.substr(slash + 1);
}

std::string maskUrlPassword(const std::string& text, const char* mask)
{
    std::string out = text;
    for (size_t scheme = out.find("://"); scheme != std::string::npos; scheme = out.find("://", scheme + 3)) {
        size_t authority = scheme + 3;
        size_t end = out.find_first_of("/?#", authority);
        if (end == std::string::npos)
            end = out.size();
        // The last "@" of the authority ends the credentials, so a password that itself contains
        // "@" is masked whole.
        size_t at = out.rfind('@', end);
        if (at == std::string::npos || at < authority)
            continue;
        size_t colon = out.find(':', authority);
        if (colon != std::string::npos && colon < at)
            out.replace(colon + 1, at - colon - 1, mask);
    }
    return out;
}

namespace {

std::string percentDecoded(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // A "%" without two hex digits behind it is copied as it stands: "%41" becomes "A", "%4"
        // stays "%4".
        if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace

std::string withoutCredentials(const std::string& url, std::string* user, std::string* password)
{
    // Cleared before the early returns, so a URL without credentials leaves no old values with the
    // caller.
    if (user)
        user->clear();
    if (password)
        password->clear();
    size_t scheme = url.find("://");
    if (scheme == std::string::npos)
        return url;
    size_t authority = scheme + 3;
    size_t end = url.find_first_of("/?#", authority);
    if (end == std::string::npos)
        end = url.size();
    size_t at = url.rfind('@', end);
    if (at == std::string::npos || at < authority)
        return url;
    std::string info = url.substr(authority, at - authority);
    size_t colon = info.find(':');
    // The split comes before the decoding, so a "%3A" in the user name does not act as the
    // separator. Without a colon the whole text is the user and the password stays empty.
    if (user)
        *user = percentDecoded(info.substr(0, colon));
    if (password && colon != std::string::npos)
        *password = percentDecoded(info.substr(colon + 1));
    return url.substr(0, authority) + url.substr(at + 1);
}

void keepPasswordsOutOfLog(const std::string& text)
{
    for (size_t scheme = text.find("://"); scheme != std::string::npos; scheme = text.find("://", scheme + 3)) {
        size_t authority = scheme + 3;
        // White space ends the authority too, so in a longer text an "@" in a later word is not
        // taken for this URL's.
        size_t end = text.find_first_of("/?# \t\n", authority);
        std::string info = text.substr(authority, end == std::string::npos ? std::string::npos : end - authority);
        size_t at = info.rfind('@');
        size_t colon = info.find(':');
        // A colon behind the "@" belongs to a port, as in "u@host:80", and there is no password to
        // keep.
        if (at == std::string::npos || colon == std::string::npos || colon > at)
            continue;
        std::string password = info.substr(colon + 1, at - colon - 1);
        Log::add_secret(password);
        Log::add_secret(percentDecoded(password));
    }
}
