/*
 * Gives page handlers their request data and a fixed-size reply buffer, and drives a handler until
 * it has answered. shttpdPrepare must come first: it links the arg to its request through priv and
 * points the buffers into the request's own storage, so the request must outlive the arg.
 * shttpdRunToEnd then calls the handler, doing between calls the work or wait it asked for, and
 * shttpdReply copies out what was written.
 */
#include "webui/Shttpd.h"

#include <strings.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

ShttpdRequest& requestOf(shttpd_arg* arg)
{
    return *static_cast<ShttpdRequest*>(arg->priv);
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace

// Returns the bytes appended, without a NUL. Text beyond the room left is cut: with 10 bytes free,
// a 25-byte text adds 10 and returns 10.
int shttpd_printf(shttpd_arg* arg, const char* fmt, ...)
{
    int room = arg->out.len - arg->out.num_bytes;
    if (room <= 0)
        return 0;
    // vsnprintf needs a byte for its NUL; format into a bounded scratch
    // when the last byte of the buffer would be lost otherwise.
    std::va_list ap;
    va_start(ap, fmt);
    std::va_list again;
    // The measuring pass uses up ap, so the formatting pass needs its own copy.
    va_copy(again, ap);
    int wanted = std::vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    if (wanted < 0) {
        va_end(again);
        return 0;
    }
    std::vector<char> scratch(static_cast<size_t>(wanted) + 1);
    std::vsnprintf(scratch.data(), scratch.size(), fmt, again);
    va_end(again);
    int n = wanted < room ? wanted : room;
    std::memcpy(arg->out.buf + arg->out.num_bytes, scratch.data(), static_cast<size_t>(n));
    arg->out.num_bytes += n;
    return n;
}

// Null stands for an unknown name, a plain HTTP request or an absent query string; a present but
// empty query string gives "".
const char* shttpd_get_env(shttpd_arg* arg, const char* name)
{
    ShttpdRequest& request = requestOf(arg);
    if (std::strcmp(name, "REQUEST_METHOD") == 0)
        return request.method.c_str();
    if (std::strcmp(name, "QUERY_STRING") == 0)
        return request.hasQueryString ? request.queryString.c_str() : nullptr;
    if (std::strcmp(name, "HTTPS") == 0)
        return request.https ? "on" : nullptr;
    if (std::strcmp(name, "REQUEST_URI") == 0)
        return request.uri.c_str();
    if (std::strcmp(name, "REMOTE_ADDR") == 0)
        return request.remoteAddr.c_str();
    return nullptr;
}

const char* shttpd_get_header(shttpd_arg* arg, const char* name)
{
    for (const auto& header : requestOf(arg).headers)
        if (strcasecmp(header.first.c_str(), name) == 0)
            return header.second.c_str();
    return nullptr;
}

// Returns the decoded length of the first matching field, so 0 is an empty value and -1 a missing
// one. For "id", "a=1&id=x%20y" yields "x y" and 3. A value too long is cut to valueLen - 1 bytes.
int shttpd_get_var(const char* var, const char* buf, int bufLen, char* value, int valueLen)
{
    if (valueLen > 0)
        value[0] = '\0';
    if (!var || !buf || bufLen <= 0 || valueLen <= 0)
        return -1;
    size_t nameLen = std::strlen(var);
    const char* end = buf + bufLen;
    for (const char* p = buf; p < end;) {
        const char* amp = static_cast<const char*>(std::memchr(p, '&', static_cast<size_t>(end - p)));
        const char* fieldEnd = amp ? amp : end;
        // The length test comes first so that p[nameLen] lies inside this field.
        if (static_cast<size_t>(fieldEnd - p) > nameLen && p[nameLen] == '=' &&
            strncasecmp(p, var, nameLen) == 0) {
            int kept = 0;
            for (const char* q = p + nameLen + 1; q < fieldEnd && kept < valueLen - 1; ++q) {
                char c = *q;
                if (c == '+') {
                    c = ' ';
                } else if (c == '%' && fieldEnd - q > 2 && hexValue(q[1]) >= 0 && hexValue(q[2]) >= 0) {
                    // "%41" gives 4 * 16 + 1 = 65, 'A'. An incomplete or non-hex escape is kept as
                    // it stands.
                    c = static_cast<char>(hexValue(q[1]) * 16 + hexValue(q[2]));
                    q += 2;
                }
                value[kept++] = c;
            }
            value[kept] = '\0';
            return kept;
        }
        p = amp ? amp + 1 : end;
    }
    return -1;
}

void shttpdPrepare(shttpd_arg& arg, ShttpdRequest& request)
{
    arg.priv = &request;
    arg.state = nullptr;
    arg.user_data = nullptr;
    arg.in.buf = request.body.empty() ? nullptr : &request.body[0];
    arg.in.len = static_cast<int>(request.body.size());
    arg.in.num_bytes = 0;
    // The buffer is allocated once and reused; resetting num_bytes discards the old reply.
    if (request.reply.empty())
        request.reply.resize(SHTTPD_REPLY_BUFFER_SIZE);
    arg.out.buf = request.reply.data();
    arg.out.len = static_cast<int>(request.reply.size());
    arg.out.num_bytes = 0;
    arg.flags = 0;
    request.resumeAfter = std::chrono::milliseconds(0);
    request.offThread = nullptr;
    request.offThreadApart = false;
    request.inTurn = false;
    request.handlerState.reset();
    request.busyHeaders.clear();
    request.busyReload.clear();
}

std::string shttpdReply(const shttpd_arg& arg)
{
    return std::string(arg.out.buf, static_cast<size_t>(arg.out.num_bytes));
}

// Blocks the caller. A handler that writes nothing must leave a request for work, a turn or a
// wait, or the loop ends with an empty reply.
void shttpdRunToEnd(shttpd_arg& arg, shttpd_callback_t handler)
{
    ShttpdRequest& request = requestOf(&arg);
    handler(&arg);
    while (!(arg.flags & SHTTPD_END_OF_OUTPUT) && arg.out.num_bytes == 0) {
        if (request.offThread) {
            // Taken out before it runs, so the same work is not repeated on the next round.
            std::function<void()> work = std::move(request.offThread);
            request.offThread = nullptr;
            work();
        } else if (request.inTurn) {
            request.inTurn = false;
            arg.out.num_bytes = 0;
            // This is already the handler's next call, so continue skips the one at the loop's
            // end.
            std::thread([&arg, handler] { handler(&arg); }).join();
            continue;
        } else if (request.resumeAfter.count() > 0) {
            std::this_thread::sleep_for(request.resumeAfter);
            request.resumeAfter = std::chrono::milliseconds(0);
        } else {
            break;
        }
        handler(&arg);
    }
}
