#include "fetch/CurlLibrary.h"

#include <dlfcn.h>

#include "common/error.h"
#include "messages/Messages.h"

namespace {

// Takes the dynamic loader's text first, before another call replaces it;
// glibc's names the file, another loader's may not.
error loadFailure(const std::string& file)
{
    const char* said = ::dlerror();
    std::string reason = said ? said : "unknown dynamic loader error";
    if (reason.find(file) == std::string::npos)
        reason = file + ": " + reason;
    error e(4, 1, 1, 2);
    e << reason;
    e.newline() << Messages().getMessage("err_curl_init");
    return e;
}

template <typename Function>
void lookUp(void* library, const std::string& file, const char* name, Function& function)
{
    void* symbol = ::dlsym(library, name);
    if (!symbol)
        throw loadFailure(file);
    function = reinterpret_cast<Function>(symbol);
}

} // namespace

// A library that loads stays loaded to the end of the process: its global
// state and that of its TLS library hang off their own data, and the leak
// check at exit must still find it there.
CurlLibrary::CurlLibrary(const std::string& file)
{
    void* library = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library)
        throw loadFailure(file);
    try {
        lookUp(library, file, "curl_easy_init", easy_init);
        lookUp(library, file, "curl_easy_setopt", easy_setopt);
        lookUp(library, file, "curl_easy_perform", easy_perform);
        lookUp(library, file, "curl_easy_getinfo", easy_getinfo);
        lookUp(library, file, "curl_easy_strerror", easy_strerror);
        lookUp(library, file, "curl_easy_cleanup", easy_cleanup);
    } catch (error&) {
        ::dlclose(library);
        throw;
    }
}

const CurlLibrary& CurlLibrary::get()
{
    static const CurlLibrary library;
    return library;
}
