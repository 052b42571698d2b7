// The server behind the kit's calls: Boost.Beast over Asio (OpenSSL streams
// for HTTPS), one serving thread, one request per connection. Each
// connection has one deadline for its handshake and request, requests are
// bounded in size, a connection holds only what its request and reply
// take, and the open connections and what they hold are capped and shared
// among the clients' addresses (ConnectionAdmission), so that slow,
// half-sent, merely opened or never-read connections cannot keep the pages
// from being served.
#include <malloc.h>
#include <unistd.h>

#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include "common/Log.h"
#include "webui/ConnectionAdmission.h"
#include "webui/Shttpd.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// A request's head and body, the wait for them, and the open connections.
constexpr unsigned REQUEST_HEAD_LIMIT = 16384;
constexpr unsigned REQUEST_BODY_LIMIT = 1048576;
constexpr auto REQUEST_DEADLINE = std::chrono::seconds(10);
// For each part of a reply.
constexpr auto REPLY_DEADLINE = std::chrono::seconds(30);
constexpr auto SHUTDOWN_DEADLINE = std::chrono::seconds(2);
// Descriptors the child keeps beside its connections (the log, the
// installer's socket, the password check's helper, the certificate).
constexpr size_t OTHER_DESCRIPTORS = 64;
// Page requests waiting for their call in turn: fewer than the connections,
// so that the resources and the login page always find one.
constexpr size_t MAX_QUEUED_CALLS = 32;
constexpr size_t BUSY_PAGE_SIZE = 65536;
// What the connections together may hold, per place, and at least (a
// request and a reply of the largest).
constexpr size_t BYTES_PER_PLACE = 65536;
constexpr size_t LEAST_BYTES = 4u << 20;

struct UriEntry {
    shttpd_callback_t callback;
    void* userData;
    bool cacheable;
};

// Every reply's: the pages' own scripts and styles (inline ones among them)
// and nothing from elsewhere, no framing, no guessing of types, no address
// of the interface passed on to a link's target.
const char SECURITY_HEADERS[] =
    "Content-Security-Policy: default-src 'self'; script-src 'self' 'unsafe-inline'; "
    "style-src 'self' 'unsafe-inline'; img-src 'self' data:; connect-src 'self'; object-src 'none'; "
    "base-uri 'none'; form-action 'self'; frame-ancestors 'none'\r\n"
    "X-Frame-Options: DENY\r\n"
    "X-Content-Type-Options: nosniff\r\n"
    "Referrer-Policy: no-referrer\r\n";
// The pages show the installer's state and the session's token: never kept.
const char NO_STORE[] = "Cache-Control: no-store\r\n";
// The resources change only with the program, whose version their links carry.
const char CACHED_A_DAY[] = "Cache-Control: max-age=86400\r\n";

class Connection;

// The memory of what a client sent (a login form's password among it) is
// wiped whenever it is given back, the copies left by growing included.
template <typename T>
struct WipingAllocator {
    using value_type = T;
    WipingAllocator() = default;
    template <typename U>
    WipingAllocator(const WipingAllocator<U>&)
    {
    }
    T* allocate(size_t n) { return std::allocator<T>().allocate(n); }
    void deallocate(T* p, size_t n)
    {
        explicit_bzero(p, n * sizeof(T));
        std::allocator<T>().deallocate(p, n);
    }
    template <typename U>
    bool operator==(const WipingAllocator<U>&) const
    {
        return true;
    }
    template <typename U>
    bool operator!=(const WipingAllocator<U>&) const
    {
        return false;
    }
};

typedef std::basic_string<char, std::char_traits<char>, WipingAllocator<char>> WipedString;

// A request record's body, wiped to its capacity before it is given back.
void wipeBody(std::string& body)
{
    body.resize(body.capacity());
    if (!body.empty())
        explicit_bzero(&body[0], body.size());
    std::string().swap(body);
}

// A request body kept as it arrives: room for what came, not for what the
// head announced.
struct ArrivingBody {
    typedef WipedString value_type;

    static std::uint64_t size(const value_type& body) { return body.size(); }

    class reader {
    public:
        template <bool isRequest, class Fields>
        reader(http::header<isRequest, Fields>&, value_type& body) : body_(body)
        {
        }
        void init(const boost::optional<std::uint64_t>&, beast::error_code& ec) { ec = {}; }
        template <class ConstBufferSequence>
        size_t put(const ConstBufferSequence& buffers, beast::error_code& ec)
        {
            size_t taken = 0;
            for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers); ++it) {
                asio::const_buffer b = *it;
                body_.append(static_cast<const char*>(b.data()), b.size());
                taken += b.size();
            }
            ec = {};
            return taken;
        }
        void finish(beast::error_code& ec) { ec = {}; }

    private:
        value_type& body_;
    };
};

// The room a handler writes one call's part of its reply into: one for the
// serving thread and one for the calls in turn, its pages touched only as
// far as the largest reply went.
struct Room {
    char* get()
    {
        if (!bytes)
            bytes.reset(new char[SHTTPD_REPLY_BUFFER_SIZE]);
        return bytes.get();
    }
    std::unique_ptr<char[]> bytes;
};

// One listening port, and the newcomer it holds while it waits for a
// place: it takes no other meanwhile, so the rest wait in the kernel's
// queue in the order they came.
struct Listener {
    Listener(std::unique_ptr<tcp::acceptor> a, bool s)
        : acceptor(std::move(a)), secure(s), retry(acceptor->get_executor())
    {
    }
    std::unique_ptr<tcp::acceptor> acceptor;
    bool secure;
    boost::optional<tcp::socket> parked;
    asio::steady_timer retry;
};

}  // namespace

namespace {

// A thread beside the serving one: the slow work handlers hand off (a PAM
// conversation) or their calls in turn, one job at a time in the order
// given, each followed by its completion posted back to the serving thread.
class Worker {
public:
    explicit Worker(asio::io_context& io) : io_(io) {}
    ~Worker() { stop(); }

    void post(std::function<void()> work, std::function<void()> done)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!thread_.joinable())
            thread_ = std::thread([this] { run(); });
        jobs_.emplace_back(std::move(work), std::move(done));
        wake_.notify_one();
    }

    void stop()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
            wake_.notify_one();
        }
        if (thread_.joinable())
            thread_.join();
    }

private:
    void run()
    {
        for (;;) {
            std::pair<std::function<void()>, std::function<void()>> job;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
                if (stopping_)
                    return;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            try {
                job.first();
            } catch (...) {
                // The work keeps its own outcome; nothing may leave the thread.
            }
            asio::post(io_, std::move(job.second));
        }
    }

    asio::io_context& io_;
    // Lock order: a leaf; the jobs run and are posted back without it.
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::pair<std::function<void()>, std::function<void()>>> jobs_;
    std::thread thread_;
    bool stopping_ = false;
};

}  // namespace

// Declared so that the pending operations die (with the io_context) while
// the list and the TLS context they refer to still live.
struct shttpd_ctx {
    // Every open connection; a connection removes itself when it ends.
    std::list<Connection*> connections;
    // What the open connections that are not closing hold, together.
    size_t buffered = 0;
    Room room;
    Room turnsRoom;
    std::unique_ptr<asio::ssl::context> tls;
    std::map<std::string, UriEntry> uris;
    shttpd_callback_t fallback = nullptr;
    asio::io_context io;
    std::vector<std::unique_ptr<Listener>> listeners;
    ConnectionAdmission admission;
    // The open connections that are not closing, by address key, and all.
    std::map<std::string, size_t> held;
    size_t open = 0;
    // The most open since they were last all closed.
    size_t mostOpen = 0;
    bool stopping = false;
    Worker worker{io};
    // The work that must not wait behind the worker's.
    Worker apart{io};
    // Kept apart from the worker: a call waiting for the installer does not
    // hold up a login, nor a login the pages.
    Worker turns{io};
    shttpd_callback_t busyPage = nullptr;
    std::chrono::milliseconds callDeadline = SHTTPD_CALL_DEADLINE;
    size_t queuedCalls = 0;
};

namespace {

std::string fixedReply(const char* status, const char* text, const char* headers = "")
{
    std::string body = std::string("<html><head><title>") + status + "</title></head><body><h1>" + status +
                       "</h1><p>" + text + "</p></body></html>\n";
    return std::string("HTTP/1.1 ") + status + "\r\n" + headers + SECURITY_HEADERS + NO_STORE +
           "Content-Type: text/html\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

// Whether the header block that starts at text ("\r\nName: ...", up to the
// blank line) has a header of that name (lower case).
bool hasHeader(const char* text, size_t size, const char* name)
{
    const char* end = static_cast<const char*>(memmem(text, size, "\r\n\r\n", 4));
    std::string block(text, end ? static_cast<size_t>(end - text) + 2 : size);
    for (char& c : block)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return block.find(std::string("\r\n") + name + ":") != std::string::npos;
}

// The headers the server adds after a reply's status line: it closes the
// connection after the reply, the security headers, and how long the reply
// may be kept unless the handler said so.
std::string serverHeaders(const char* reply, size_t size, size_t& head, bool cacheable)
{
    head = 0;
    const char* end = static_cast<const char*>(memmem(reply, size, "\r\n", 2));
    if (size <= 5 || std::memcmp(reply, "HTTP/", 5) != 0 || !end)
        return std::string();
    head = static_cast<size_t>(end - reply) + 2;
    std::string added = std::string("Connection: close\r\n") + SECURITY_HEADERS;
    if (!hasHeader(reply + head - 2, size - head + 2, "cache-control"))
        added += cacheable ? CACHED_A_DAY : NO_STORE;
    return added;
}

void giveWayToMemory(shttpd_ctx& ctx);

// One accepted connection, through its request, the handler's reply and its
// close. Kept alive by the completion handlers that hold it.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    typedef std::chrono::steady_clock Clock;

    Connection(shttpd_ctx& ctx, tcp::socket socket, bool secure, std::string key)
        : ctx_(ctx), secure_(secure), key_(std::move(key)), opened_(Clock::now()), since_(opened_)
    {
        plain_ = std::make_unique<beast::tcp_stream>(std::move(socket));
        self_ = ctx_.connections.insert(ctx_.connections.end(), this);
        ++ctx_.held[key_];
        ctx_.mostOpen = std::max(ctx_.mostOpen, ++ctx_.open);
    }

    ~Connection()
    {
        if (request_)
            wipeBody(request_->body);
        ctx_.connections.erase(self_);
        uncount();
    }

    void start()
    {
        lowest().expires_after(REQUEST_DEADLINE);
        if (!secure_) {
            readRequest();
            return;
        }
        // The TLS state (some tens of KB) is made once the client has sent
        // something: a connection that only stands open costs little.
        silence_.emplace(ctx_.io, REQUEST_DEADLINE);
        silence_->async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
            if (!ec)
                self->close();
        });
        plain_->socket().async_wait(tcp::socket::wait_read, [self = shared_from_this()](
                                                                const boost::system::error_code& ec) {
            self->silence_->cancel();
            if (ec || self->closing_)
                self->close();
            else
                self->handshake();
        });
    }

    // As the admission rule sees it.
    OpenConnection seen() const
    {
        OpenConnection c;
        c.key = key_;
        c.phase = phase_;
        c.since = since_;
        c.bytes = bytes_;
        return c;
    }
    // Closed, and gone once its pending operations have ended.
    bool closing() const { return closing_; }

    void close()
    {
        closing_ = true;
        uncount();
        if (silence_)
            silence_->cancel();
        boost::system::error_code ignored;
        lowest().socket().shutdown(tcp::socket::shutdown_both, ignored);
        lowest().close();
    }

private:
    beast::tcp_stream& lowest() { return tls_ ? beast::get_lowest_layer(*tls_) : *plain_; }

    void handshake()
    {
        tls_ = std::make_unique<beast::ssl_stream<beast::tcp_stream>>(plain_->release_socket(), *ctx_.tls);
        plain_.reset();
        lowest().expires_at(opened_ + REQUEST_DEADLINE);
        tls_->async_handshake(asio::ssl::stream_base::server,
                              [self = shared_from_this()](const boost::system::error_code& ec) {
                                  if (ec)
                                      self->close();
                                  else
                                      self->readRequest();
                              });
    }

    // Its place and what it held are free: a newcomer waiting for one may
    // have it.
    void uncount()
    {
        if (!counted_)
            return;
        counted_ = false;
        ctx_.buffered -= bytes_;
        bytes_ = 0;
        auto held = ctx_.held.find(key_);
        if (held != ctx_.held.end() && --held->second == 0)
            ctx_.held.erase(held);
        // Once a flood has gone, what its connections held goes back to
        // the system, not only to the heap.
        if (--ctx_.open == 0 && ctx_.mostOpen > 64)
            malloc_trim(0);
        if (ctx_.open == 0)
            ctx_.mostOpen = 0;
        for (auto& listener : ctx_.listeners)
            if (listener->parked)
                listener->retry.cancel();
    }

    // What it holds of its request and reply now, counted into what all
    // hold; past what they may, the one holding the most gives way.
    void account()
    {
        if (!counted_)
            return;
        size_t holding = buffer_.capacity() + out_.capacity();
        if (parser_)
            holding += parser_->get().body().capacity();
        if (request_)
            holding += request_->body.capacity();
        ctx_.buffered = ctx_.buffered - bytes_ + holding;
        bytes_ = holding;
        if (ctx_.admission.overBudget(ctx_.buffered))
            giveWayToMemory(ctx_);
    }

    void readRequest()
    {
        parser_.emplace();
        parser_->header_limit(REQUEST_HEAD_LIMIT);
        parser_->body_limit(REQUEST_BODY_LIMIT);
        readSome();
    }

    // Part by part, so that what the request holds is counted as it comes.
    void readSome()
    {
        auto done = [self = shared_from_this()](const boost::system::error_code& ec, size_t) {
            if (self->closing_)
                return;
            if (!ec && !self->parser_->is_done()) {
                self->account();
                if (!self->closing_)
                    self->readSome();
                return;
            }
            self->requestRead(ec);
        };
        if (secure_)
            http::async_read_some(*tls_, buffer_, *parser_, done);
        else
            http::async_read_some(*plain_, buffer_, *parser_, done);
    }

    void requestRead(const boost::system::error_code& ec)
    {
        phase_ = OpenConnection::WORK;
        boost::optional<http::request<ArrivingBody>> read;
        if (!ec)
            read.emplace(parser_->release());
        parser_.reset();
        buffer_.clear();
        buffer_.shrink_to_fit();
        if (ec == http::error::header_limit) {
            sendFixed(fixedReply("431 Request Header Fields Too Large", "The request head is too large."));
            return;
        }
        if (ec == http::error::body_limit) {
            sendFixed(fixedReply("413 Payload Too Large", "The request body is too large."));
            return;
        }
        if (ec) {
            // A timeout or a client that left: nobody to answer. A request
            // that is no HTTP gets a short refusal.
            if (ec.category() == http::make_error_code(http::error::bad_target).category() && ec != http::error::end_of_stream &&
                ec != http::error::partial_message)
                sendFixed(fixedReply("400 Bad Request", "The request could not be read."));
            else
                close();
            return;
        }
        http::request<ArrivingBody>& message = *read;
        // The pages answer a GET or a POST; anything else would get one of
        // them (TRACE the login page).
        if (message.method() != http::verb::get && message.method() != http::verb::post) {
            sendFixed(fixedReply("405 Method Not Allowed", "The method is not served here.", "Allow: GET, POST\r\n"));
            return;
        }
        request_ = std::make_unique<ShttpdRequest>();
        ShttpdRequest& r = *request_;
        boost::system::error_code ec2;
        auto remote = lowest().socket().remote_endpoint(ec2);
        r.remoteAddr.clear();
        if (!ec2) {
            asio::ip::address address = remote.address();
            if (address.is_v6() && address.to_v6().is_v4_mapped())
                address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
            r.remoteAddr = address.to_string();
        }
        r.https = secure_;
        std::string target(message.target());
        size_t query = target.find('?');
        r.method = std::string(message.method_string());
        r.uri = target.substr(0, query);
        r.hasQueryString = query != std::string::npos;
        r.queryString = r.hasQueryString ? target.substr(query + 1) : std::string();
        for (const auto& field : message)
            r.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
        r.body.assign(message.body().data(), message.body().size());
        read.reset();
        account();
        if (closing_)
            return;

        auto entry = ctx_.uris.find(r.uri);
        if (entry != ctx_.uris.end()) {
            entry_ = entry->second;
        } else if (ctx_.fallback) {
            entry_ = UriEntry{ctx_.fallback, nullptr, false};
        } else {
            sendFixed(fixedReply("404 Not Found", "The requested document was not found on this server."));
            return;
        }
        arg_ = shttpd_arg{};
        arg_.priv = &r;
        arg_.in.buf = r.body.empty() ? nullptr : &r.body[0];
        arg_.in.len = static_cast<int>(r.body.size());
        arg_.user_data = entry_.userData;
        runHandler();
    }

    // Calls the handler until it has marked its reply complete; a handler
    // that writes nothing more without saying so is taken as done.
    void runHandler()
    {
        phase_ = OpenConnection::WORK;
        callHandler(ctx_.room);
        handlerCalled();
    }

    // On the serving thread, or on the thread of the calls in turn: then
    // nothing else touches this connection's request and reply_ until
    // handlerCalled. Only what the handler wrote stays with it.
    void callHandler(Room& room)
    {
        arg_.out.buf = room.get();
        arg_.out.len = SHTTPD_REPLY_BUFFER_SIZE;
        arg_.out.num_bytes = 0;
        failed_ = false;
        try {
            entry_.callback(&arg_);
        } catch (...) {
            Log::stream(0, true) << "ERROR: the handler of " << request_->uri << " failed";
            arg_.flags |= SHTTPD_END_OF_OUTPUT;
            failed_ = true;
        }
        int written = std::min(std::max(arg_.out.num_bytes, 0), SHTTPD_REPLY_BUFFER_SIZE);
        // With room for the server's headers, so that they go in without
        // another copy.
        reply_.reserve(static_cast<size_t>(written) + sizeof SECURITY_HEADERS + 128);
        reply_.assign(arg_.out.buf, static_cast<size_t>(written));
        arg_.out.buf = nullptr;
        arg_.out.len = 0;
    }

    void handlerCalled()
    {
        if (failed_ && reply_.empty()) {
            sendFixed(fixedReply("500 Internal Server Error", "The page failed."));
            return;
        }
        if (reply_.empty() && !(arg_.flags & SHTTPD_END_OF_OUTPUT) && suspend())
            return;
        if (reply_.empty()) {
            finish();
            return;
        }
        // The handlers write their own status line and headers; the server
        // adds that it closes the connection after the reply, so that no
        // client sends a second request on it, the security headers, and
        // how long the reply may be kept unless the handler said so.
        std::string added;
        size_t head = 0;
        if (first_) {
            first_ = false;
            added = serverHeaders(reply_.data(), reply_.size(), head, entry_.cacheable);
        }
        reply_.insert(head, added);
        out_.swap(reply_);
        std::string().swap(reply_);
        sendOut((arg_.flags & SHTTPD_END_OF_OUTPUT) != 0);
    }

    // The handler asked to be called again later: after its pause, after
    // its work has run on the worker, or in turn. False when it asked none.
    bool suspend()
    {
        ShttpdRequest& r = *request_;
        if (r.offThread) {
            std::function<void()> work = std::move(r.offThread);
            r.offThread = nullptr;
            Worker& worker = r.offThreadApart ? ctx_.apart : ctx_.worker;
            r.offThreadApart = false;
            worker.post(std::move(work), [self = shared_from_this()] { self->runHandler(); });
            return true;
        }
        if (r.inTurn) {
            r.inTurn = false;
            callInTurn();
            return true;
        }
        if (r.resumeAfter.count() > 0) {
            pause_.emplace(ctx_.io, r.resumeAfter);
            r.resumeAfter = std::chrono::milliseconds(0);
            pause_->async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
                if (!ec)
                    self->runHandler();
            });
            return true;
        }
        return false;
    }

    // The call waits for its turn on the other thread, within the deadline,
    // and is dropped before it is made when the deadline has passed or the
    // browser has gone meanwhile.
    void callInTurn()
    {
        if (ctx_.queuedCalls >= MAX_QUEUED_CALLS) {
            sendBusy();
            return;
        }
        ++ctx_.queuedCalls;
        inCall_ = true;
        callRunning_ = true;
        dropped_ = std::make_shared<std::atomic<bool>>(false);
        // The completion keeps the connection; the call's own hold would
        // end on the other thread, perhaps last, and the connection's end
        // belongs to the serving thread.
        Connection* self = this;
        std::shared_ptr<std::atomic<bool>> dropped = dropped_;
        ctx_.turns.post(
            [self, dropped] {
                if (!dropped->load())
                    self->callHandler(self->ctx_.turnsRoom);
            },
            [keep = shared_from_this()] { keep->callReturned(); });
        deadline_.emplace(ctx_.io, ctx_.callDeadline);
        deadline_->async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
            if (!ec && self->inCall_)
                self->dropCall(true);
        });
        watchBrowser();
    }

    // A browser that closes its end makes the socket readable; it has
    // sent its whole request already, so anything else there is no page's.
    void watchBrowser()
    {
        lowest().socket().async_wait(tcp::socket::wait_read, [self = shared_from_this()](
                                                                 const boost::system::error_code& ec) {
            if (ec || !self->inCall_)
                return;
            char byte;
            ssize_t got = ::recv(self->lowest().socket().native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
            if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
                self->dropCall(false);
        });
    }

    void dropCall(bool answer)
    {
        inCall_ = false;
        dropped_->store(true);
        if (deadline_)
            deadline_->cancel();
        boost::system::error_code ignored;
        lowest().socket().cancel(ignored);
        if (answer)
            sendBusy();
        else
            close();
    }

    void callReturned()
    {
        --ctx_.queuedCalls;
        callRunning_ = false;
        if (!inCall_) {
            // Answered already; the call's answer goes nowhere.
            std::string().swap(reply_);
            return;
        }
        inCall_ = false;
        if (deadline_)
            deadline_->cancel();
        boost::system::error_code ignored;
        lowest().socket().cancel(ignored);
        handlerCalled();
    }

    // The busy page, made in the serving thread's room: the call in turn
    // may still write into its own.
    void sendBusy()
    {
        if (!first_) {
            // Part of a reply has gone: nothing fits after it.
            close();
            return;
        }
        first_ = false;
        if (!ctx_.busyPage) {
            sendFixed(fixedReply("503 Service Unavailable", "The installer is busy; try again shortly."));
            return;
        }
        shttpd_arg busy{};
        busy.priv = request_.get();
        busy.out.buf = ctx_.room.get();
        busy.out.len = static_cast<int>(BUSY_PAGE_SIZE);
        try {
            ctx_.busyPage(&busy);
        } catch (...) {
            busy.out.num_bytes = 0;
        }
        size_t size = static_cast<size_t>(std::min(std::max(busy.out.num_bytes, 0), busy.out.len));
        if (size == 0) {
            sendFixed(fixedReply("503 Service Unavailable", "The installer is busy; try again shortly."));
            return;
        }
        size_t head = 0;
        std::string added = serverHeaders(busy.out.buf, size, head, false);
        sendFixed(std::string(busy.out.buf, head) + added + std::string(busy.out.buf + head, size - head));
    }

    void sendFixed(std::string reply)
    {
        out_ = std::move(reply);
        sendOut(true);
    }

    // Writes out_, piece by piece so that the time the client last took a
    // part of it is known; then frees it, and ends the reply or asks the
    // handler for its next part.
    void sendOut(bool last)
    {
        phase_ = OpenConnection::REPLY;
        since_ = Clock::now();
        sent_ = 0;
        last_ = last;
        account();
        if (closing_)
            return;
        lowest().expires_after(REPLY_DEADLINE);
        writeSome();
    }

    void writeSome()
    {
        auto done = [self = shared_from_this()](const boost::system::error_code& ec, size_t n) {
            if (self->closing_)
                return;
            if (ec) {
                self->close();
                return;
            }
            self->sent_ += n;
            self->since_ = Clock::now();
            if (self->sent_ < self->out_.size()) {
                self->writeSome();
                return;
            }
            std::string().swap(self->out_);
            self->account();
            if (self->last_)
                self->finish();
            else
                self->runHandler();
        };
        asio::const_buffer rest(out_.data() + sent_, out_.size() - sent_);
        if (secure_)
            tls_->async_write_some(rest, done);
        else
            plain_->async_write_some(rest, done);
    }

    // The reply has gone: the end of the connection ends its message. The
    // request is let go at once, unless a call in turn may still read it.
    void finish()
    {
        if (request_ && !callRunning_) {
            wipeBody(request_->body);
            request_.reset();
        }
        account();
        phase_ = OpenConnection::CLOSING;
        since_ = Clock::now();
        if (closing_)
            return;
        if (!secure_) {
            close();
            return;
        }
        lowest().expires_after(SHUTDOWN_DEADLINE);
        tls_->async_shutdown([self = shared_from_this()](const boost::system::error_code&) { self->close(); });
    }

    shttpd_ctx& ctx_;
    bool secure_;
    std::string key_;
    bool counted_ = true;
    std::unique_ptr<beast::tcp_stream> plain_;
    std::unique_ptr<beast::ssl_stream<beast::tcp_stream>> tls_;
    beast::basic_flat_buffer<WipingAllocator<char>> buffer_{REQUEST_HEAD_LIMIT + REQUEST_BODY_LIMIT};
    boost::optional<http::request_parser<ArrivingBody>> parser_;
    std::unique_ptr<ShttpdRequest> request_;
    shttpd_arg arg_{};
    UriEntry entry_{nullptr, nullptr, false};
    // The handler's last part as written, and the bytes going out with
    // what has gone of them.
    std::string reply_;
    std::string out_;
    size_t sent_ = 0;
    bool last_ = false;
    boost::optional<asio::steady_timer> pause_;
    boost::optional<asio::steady_timer> silence_;
    boost::optional<asio::steady_timer> deadline_;
    std::shared_ptr<std::atomic<bool>> dropped_;
    bool inCall_ = false;
    // The call in turn has not come back (it may be using the request).
    bool callRunning_ = false;
    bool first_ = true;
    bool failed_ = false;
    bool closing_ = false;
    OpenConnection::Phase phase_ = OpenConnection::REQUEST;
    size_t bytes_ = 0;
    Clock::time_point opened_;
    // See OpenConnection::since.
    Clock::time_point since_;
    std::list<Connection*>::iterator self_;
};

// The client's address as the requests see it (IPv4 unmapped).
std::string addressOf(const tcp::socket& socket)
{
    boost::system::error_code ec;
    auto remote = socket.remote_endpoint(ec);
    if (ec)
        return std::string();
    asio::ip::address address = remote.address();
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    return address.to_string();
}

void accept(shttpd_ctx& ctx, Listener& listener);

// Past what the connections together may hold, the one holding the most
// gives way until they are within it.
// The connections not closing yet, as the admission rule sees them.
void openConnections(const shttpd_ctx& ctx, std::vector<OpenConnection>& open, std::vector<Connection*>& whose)
{
    for (Connection* c : ctx.connections)
        if (!c->closing()) {
            open.push_back(c->seen());
            whose.push_back(c);
        }
}

void giveWayToMemory(shttpd_ctx& ctx)
{
    while (ctx.admission.overBudget(ctx.buffered)) {
        std::vector<OpenConnection> open;
        std::vector<Connection*> whose;
        openConnections(ctx, open, whose);
        if (open.empty())
            return;
        whose[ConnectionAdmission::heaviest(open)]->close();
    }
}

// Starts the newcomer in a place of its own or one a waiting connection
// gives up, or holds it until one may (see ConnectionAdmission).
void admit(shttpd_ctx& ctx, Listener& listener, tcp::socket socket)
{
    std::string key = ConnectionAdmission::keyOf(addressOf(socket));
    Admission admission;
    if (ctx.admission.full(ctx.held, ctx.open, key)) {
        std::vector<OpenConnection> open;
        std::vector<Connection*> whose;
        openConnections(ctx, open, whose);
        admission = ctx.admission.decide(ctx.held, ctx.open, open, key, std::chrono::steady_clock::now());
        if (admission.outcome == Admission::REPLACE)
            whose[admission.victim]->close();
    }
    if (admission.outcome == Admission::WAIT) {
        // Asked again when the time has come or a place comes free.
        listener.parked.emplace(std::move(socket));
        listener.retry.expires_at(admission.until);
        listener.retry.async_wait([&ctx, &listener](const boost::system::error_code&) {
            if (ctx.stopping || !listener.parked)
                return;
            tcp::socket parked = std::move(*listener.parked);
            listener.parked.reset();
            admit(ctx, listener, std::move(parked));
        });
        return;
    }
    if (admission.outcome == Admission::REFUSE) {
        boost::system::error_code ignored;
        socket.close(ignored);
    } else {
        std::make_shared<Connection>(ctx, std::move(socket), listener.secure, std::move(key))->start();
    }
    accept(ctx, listener);
}

void accept(shttpd_ctx& ctx, Listener& listener)
{
    listener.acceptor->async_accept([&ctx, &listener](const boost::system::error_code& ec, tcp::socket socket) {
        if (ec == asio::error::operation_aborted || ctx.stopping)
            return;
        if (ec) {
            // Out of descriptors or the like: try again a little later
            // rather than spin.
            auto pause = std::make_shared<asio::steady_timer>(ctx.io, std::chrono::milliseconds(100));
            pause->async_wait([&ctx, &listener, pause](const boost::system::error_code& e) {
                if (!e && !ctx.stopping)
                    accept(ctx, listener);
            });
            return;
        }
        admit(ctx, listener, std::move(socket));
    });
}

// The connections the descriptors allow, up to the default: the soft
// limit is raised towards the hard one where it is lower.
size_t connectionRoom(size_t wanted)
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return std::min<size_t>(wanted, 64);
    rlim_t needed = static_cast<rlim_t>(wanted + OTHER_DESCRIPTORS);
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < needed) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max == RLIM_INFINITY ? needed : std::min(needed, limit.rlim_max);
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= needed)
        return wanted;
    size_t room = limit.rlim_cur > 2 * OTHER_DESCRIPTORS ? static_cast<size_t>(limit.rlim_cur) - OTHER_DESCRIPTORS
                                                         : static_cast<size_t>(limit.rlim_cur) / 2;
    return std::max<size_t>(room, 2);
}

void setConnectionLimit(shttpd_ctx& ctx, size_t connections, ConnectionLimits::Clock::duration grace)
{
    ConnectionLimits limits;
    limits.grace = grace;
    limits.total = connections;
    limits.perAddress = std::max<size_t>(connections - connections / 4, 1);
    limits.bytes = std::max(connections * BYTES_PER_PLACE, LEAST_BYTES);
    ctx.admission = ConnectionAdmission(limits);
}

[[noreturn]] void initFailed(const std::string& text)
{
    Log::stream(0, true) << "ERROR: web server: " << text;
    ::_exit(1);
}

// IPv6 on every address, IPv4 mapped into it; IPv4 alone where the system
// has no IPv6.
std::unique_ptr<tcp::acceptor> listenOn(asio::io_context& io, unsigned short port)
{
    boost::system::error_code ec;
    for (bool v6 : {true, false}) {
        auto acceptor = std::make_unique<tcp::acceptor>(io);
        tcp::endpoint endpoint(v6 ? tcp::v6() : tcp::v4(), port);
        acceptor->open(endpoint.protocol(), ec);
        if (ec)
            continue;
        acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
        if (v6)
            acceptor->set_option(asio::ip::v6_only(false), ec);
        acceptor->bind(endpoint, ec);
        if (!ec)
            acceptor->listen(asio::socket_base::max_listen_connections, ec);
        if (!ec)
            return acceptor;
    }
    initFailed("can't listen on port " + std::to_string(port) + ": " + ec.message());
}

}  // namespace

shttpd_ctx* shttpd_init(int argc, char* argv[])
{
    std::string ports;
    std::string certificate;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "-ports") == 0)
            ports = argv[i + 1];
        else if (std::strcmp(argv[i], "-ssl_cert") == 0)
            certificate = argv[i + 1];
    }
    // Large buffers (bodies, replies) go back to the system when freed, so
    // that a flood of them leaves nothing behind.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    auto ctx = std::make_unique<shttpd_ctx>();
    if (!certificate.empty()) {
        ctx->tls = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
        ctx->tls->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                              asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                              asio::ssl::context::no_tlsv1_1 | asio::ssl::context::single_dh_use);
        // TLS 1.2 with forward secrecy and authenticated encryption only;
        // every suite of TLS 1.3 is both.
        SSL_CTX* native = ctx->tls->native_handle();
        SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION);
        // Decrypted records (login forms among them) are wiped once read.
        SSL_CTX_set_options(native, SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_NO_RENEGOTIATION |
                                        SSL_OP_CLEANSE_PLAINTEXT);
        if (SSL_CTX_set_cipher_list(native, "ECDHE+AESGCM:ECDHE+CHACHA20:!aNULL") != 1)
            initFailed("can't set the TLS cipher suites");
        boost::system::error_code ec;
        ctx->tls->use_certificate_chain_file(certificate, ec);
        if (!ec)
            ctx->tls->use_private_key_file(certificate, asio::ssl::context::pem, ec);
        if (ec)
            initFailed("can't load the certificate " + certificate + ": " + ec.message());
    }
    // A comma-separated list of ports; a trailing "s" serves HTTPS there.
    size_t start = 0;
    while (start <= ports.size()) {
        size_t comma = ports.find(',', start);
        std::string item = ports.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        start = comma == std::string::npos ? ports.size() + 1 : comma + 1;
        bool secure = !item.empty() && item.back() == 's';
        if (secure)
            item.pop_back();
        char* end = nullptr;
        long port = item.empty() ? -1 : std::strtol(item.c_str(), &end, 10);
        if (port < 0 || port > 65535 || *end != '\0')
            initFailed("bad port \"" + item + "\"");
        if (secure && !ctx->tls)
            initFailed("HTTPS on port " + item + " needs a certificate");
        auto acceptor = listenOn(ctx->io, static_cast<unsigned short>(port));
        ctx->listeners.push_back(std::make_unique<Listener>(std::move(acceptor), secure));
        accept(*ctx, *ctx->listeners.back());
    }
    if (ctx->listeners.empty())
        initFailed("no port to listen on");
    setConnectionLimit(*ctx, connectionRoom(ConnectionLimits().total), ConnectionLimits().grace);
    return ctx.release();
}

void shttpd_register_uri(shttpd_ctx* ctx, const char* uri, shttpd_callback_t callback, void* userData)
{
    ctx->uris[uri] = UriEntry{callback, userData, false};
}

void shttpd_register_resource(shttpd_ctx* ctx, const char* uri, shttpd_callback_t callback, void* userData)
{
    ctx->uris[uri] = UriEntry{callback, userData, true};
}

void shttpd_set_fallback(shttpd_ctx* ctx, shttpd_callback_t callback)
{
    ctx->fallback = callback;
}

void shttpd_set_busy_page(shttpd_ctx* ctx, shttpd_callback_t callback)
{
    ctx->busyPage = callback;
}

void shttpd_set_call_deadline(shttpd_ctx* ctx, std::chrono::milliseconds deadline)
{
    ctx->callDeadline = deadline;
}

void shttpd_set_connection_limit(shttpd_ctx* ctx, size_t connections, std::chrono::milliseconds grace)
{
    setConnectionLimit(*ctx, std::min(connections, connectionRoom(connections)), grace);
}

void shttpd_poll(shttpd_ctx* ctx, int milliseconds)
{
    if (ctx->io.stopped())
        ctx->io.restart();
    if (ctx->io.run_one_for(std::chrono::milliseconds(milliseconds)) > 0)
        ctx->io.poll();
}

void shttpd_fini(shttpd_ctx* ctx)
{
    if (!ctx)
        return;
    ctx->worker.stop();
    ctx->apart.stop();
    ctx->turns.stop();
    ctx->stopping = true;
    boost::system::error_code ignored;
    for (auto& listener : ctx->listeners) {
        listener->acceptor->close(ignored);
        listener->retry.cancel();
        listener->parked.reset();
    }
    for (Connection* c : ctx->connections)
        c->close();
    // Let the aborted operations release their connections.
    ctx->io.restart();
    ctx->io.poll();
    delete ctx;
}
