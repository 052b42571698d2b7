/*
 * Runs the server and client ends of a Unix-socket exchange against each other, in threads or a
 * forked child, to pin down framing, cleanup, time limits and error reports. A message travels as
 * its length in decimal, a separator character and the payload. A server object binds the path,
 * waitRequest collects one whole frame, getRequest gives its payload and sendAnswer replies on the
 * same connection, in that order. Raw sockets play the peers that break the rules or stall. The
 * last tests use no socket: they check what of a request reaches the log and which requests are
 * refused.
 */
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <sys/syscall.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include <tinyxml.h>

#include "common/Interruption.h"
#include "common/Log.h"
#include "common/error.h"
#include "messages/Messages.h"
#include "support/ForkedChild.h"
#include "webui/WebUiTransport.h"
#include "support/DeepXml.h"

namespace {

// A private socket path in a fresh directory.
class TransportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the X characters, so this must be a writable array.
        // The directory it makes has mode 0700, which matters because the server refuses one that
        // others may write to.
        char pattern[] = "/tmp/webui-transport-XXXXXX";
        ASSERT_NE(nullptr, ::mkdtemp(pattern));
        dir = pattern;
        path = dir + "/socket";
    }
    void TearDown() override
    {
        ::unlink(path.c_str());
        ::rmdir(dir.c_str());
    }

    // A raw client: connects, writes the bytes (in pieces of `step`), then
    // either hangs up or reads the answer until the end.
    std::string rawClient(const std::string& bytes, size_t step, bool hangUp, std::atomic<bool>* sent = nullptr)
    {
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The path has 34 characters, well within the 108 bytes of sun_path on Linux.
        std::strcpy(address.sun_path, path.c_str());
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            // Returned as if it were the answer, so the caller's comparison fails with a readable
            // text.
            return "connect failed";
        }
        for (size_t i = 0; i < bytes.size(); i += step) {
            // Without MSG_NOSIGNAL, a server that has already closed the connection would end the
            // whole test program with SIGPIPE.
            ssize_t n = ::send(fd, bytes.data() + i, std::min(step, bytes.size() - i), MSG_NOSIGNAL);
            // A failed send ends the writing but not the exchange: the server may have refused
            // early, and its error document is still to be read.
            if (n < 0)
                break;
            // The pause makes it likely that the server sees the pieces in separate reads.
            if (step < bytes.size())
                ::usleep(1000);
        }
        // Set before the reading starts, so a test can go on while this client still waits for its
        // answer.
        if (sent)
            sent->store(true);
        std::string answer;
        if (!hangUp) {
            char chunk[256];
            ssize_t n;
            // The answer ends when the server closes the connection; its length line is kept in
            // the returned text.
            while ((n = ::read(fd, chunk, sizeof chunk)) > 0)
                answer.append(chunk, static_cast<size_t>(n));
        }
        ::close(fd);
        return answer;
    }

    std::string dir;
    std::string path;
};

TEST(WebUiFrameTest, CompleteOnlyWithExactlyTheAnnouncedBytes)
{
    // payloadOf does not ask whether the frame is complete: "5\nhell" gives the four bytes that
    // are there and "5\nhello!" gives six. The two functions therefore have to be used together.
    struct Case {
        const char* buffer;
        bool complete;
        const char* payload;
    } cases[] = {
        {"0\n", true, ""},
        {"5\nhello", true, "hello"},
        {"5\nhell", false, "hell"},
        {"5\nhello!", false, "hello!"},
        {"  5\nhello", true, "hello"},
        {"5xhello", true, "hello"},  // any one separator character
        {"5", false, ""},
        {"\n<x/>", false, "<x/>"},  // no number: the rest after blanks
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.complete, WebUiTransport::isRequestComplete(c.buffer)) << c.buffer;
        EXPECT_EQ(c.payload, WebUiTransport::payloadOf(c.buffer)) << c.buffer;
    }
    EXPECT_EQ("3\nabc", WebUiTransport::frame("abc"));
}

// Whatever a killed run or anyone else left at the path gives way, and
// the socket goes with the back end; a directory others may write to is
// refused, since anyone could plant something there again.
TEST_F(TransportTest, WhatStandsAtThePathGivesWayAndTheSocketGoesAtTheEnd)
{
    const struct {
        const char* what;
        std::function<void(const std::string&)> plant;
    } cases[] = {
        {"a dangling link", [](const std::string& p) { ASSERT_EQ(0, ::symlink("/nonexistent/x", p.c_str())); }},
        {"a directory with a file",
         [](const std::string& p) {
             // The file inside matters, since rmdir alone cannot remove a directory that is not
             // empty.
             ASSERT_EQ(0, ::mkdir(p.c_str(), 0755));
             std::ofstream(p + "/file") << "x";
         }},
        {"a plain file", [](const std::string& p) { std::ofstream(p) << "x"; }},
        {"a socket of a killed run",
         [](const std::string& p) {
             // bind creates the file and close does not remove it, which is the state a killed
             // process leaves.
             int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             std::strcpy(address.sun_path, p.c_str());
             ASSERT_EQ(0, ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address));
             ::close(fd);
         }},
        {"nothing", [](const std::string&) {}},
    };
    for (const auto& c : cases) {
        c.plant(path);
        {
            // The inner block ends the server's life before the second lstat, which checks that
            // the destructor removed the socket.
            WebUiTransport::tcp server(WebUiTransport::MODE_SERVER, path);
            struct stat info;
            // lstat looks at the path itself, so a link still standing there would not pass for a
            // socket it points to.
            ASSERT_EQ(0, ::lstat(path.c_str(), &info)) << c.what;
            EXPECT_TRUE(S_ISSOCK(info.st_mode)) << c.what;
        }
        struct stat info;
        EXPECT_NE(0, ::lstat(path.c_str(), &info)) << c.what << ": the socket stays after the end";
    }
    ASSERT_EQ(0, ::chmod(dir.c_str(), 0777));
    EXPECT_THROW(WebUiTransport::tcp(WebUiTransport::MODE_SERVER, path), error);
    // Put back because the next server works below this directory.
    ASSERT_EQ(0, ::chmod(dir.c_str(), 0700));
    // A directory of its own is made when there is none.
    std::string own = dir + "/webui/socket";
    {
        WebUiTransport::tcp server(WebUiTransport::MODE_SERVER, own);
        struct stat info;
        ASSERT_EQ(0, ::stat((dir + "/webui").c_str(), &info));
        EXPECT_EQ(0700u, info.st_mode & 0777);
    }
    ::rmdir((dir + "/webui").c_str());
}

TEST_F(TransportTest, OneRequestAndItsAnswerPerConnection)
{
    WebUiTransport::tcp server(WebUiTransport::MODE_SERVER, path);
    struct stat info;
    ASSERT_EQ(0, ::stat(path.c_str(), &info));
    EXPECT_EQ(0u, info.st_mode & 077) << "the socket is the owner's alone";

    std::string answer;
    // The client needs its own thread, since request blocks until the server, running on this one,
    // has answered.
    std::thread client([&] {
        WebUiTransport::tcp side(WebUiTransport::MODE_CLIENT, path);
        answer = side.request("<request/>");
    });
    ASSERT_TRUE(server.waitRequest());
    EXPECT_EQ("<request/>", server.getRequest());
    server.sendAnswer("<quillomat status=\"ok\" />");
    client.join();
    EXPECT_EQ("<quillomat status=\"ok\" />", answer);
    // A second answer for the same request goes nowhere.
    server.sendAnswer("<again/>");
}

TEST_F(TransportTest, AFrameByteByByteIsCompleteWithItsLastByte)
{
    WebUiTransport::tcp server(WebUiTransport::MODE_SERVER, path);
    std::string answer;
    // Thirteen bytes go out one at a time. After twelve the buffer holds nine of the ten announced
    // payload bytes, so the frame must not count as complete yet.
    std::thread client([&] { answer = rawClient("10\n<request/>", 1, false); });
    ASSERT_TRUE(server.waitRequest());
    EXPECT_EQ("<request/>", server.getRequest());
    server.sendAnswer("ok");
    client.join();
    // The raw client sees the answer with its frame, where the client class hands back the payload
    // alone.
    EXPECT_EQ("2\nok", answer);
}

TEST_F(TransportTest, BrokenClientsAreDroppedAndTheNextOneIsServed)
{
    // An idle limit of 30 seconds, 2 seconds for a client to finish and at most 4096 bytes. The
    // frame that never ends is thus dropped long before the idle limit, and an announced 999999 is
    // over the size limit.
    WebUiTransport::tcp server(WebUiTransport::MODE_SERVER, path, 30, 2, 4096);
    struct Case {
        const char* what;
        std::string bytes;
        bool hangUp;
        bool answered;  // with an error document
    } cases[] = {
        {"half a frame, then the end of the stream", "100\n<request>", true, false},
        {"no frame at all", "GET / HTTP/1.0\r\n\r\n", false, true},
        {"more than the limit announced", "999999\n<request>", false, true},
        {"more bytes than announced", "3\nabcdef", false, true},
        {"a frame that never ends", "50\n<req", false, true},
    };
    for (const Case& c : cases) {
        std::string answer;
        std::atomic<bool> sent(false);
        std::thread broken([&] { answer = rawClient(c.bytes, c.bytes.size(), c.hangUp, &sent); });
        // Waits up to about five seconds until the broken client has connected and written, so
        // that the good one is queued behind it.
        for (int i = 0; i < 5000 && !sent.load(); ++i)
            ::usleep(1000);
        ASSERT_TRUE(sent.load()) << c.what;
        std::string good;
        std::thread next([&] {
            // Queued behind the broken one.
            WebUiTransport::tcp side(WebUiTransport::MODE_CLIENT, path);
            good = side.request("<ping/>");
        });
        // One call both drops the broken client and goes on to the next: the caller never gets to
        // see a bad request.
        ASSERT_TRUE(server.waitRequest()) << c.what;
        EXPECT_EQ("<ping/>", server.getRequest()) << c.what;
        server.sendAnswer("fine");
        broken.join();
        next.join();
        EXPECT_EQ("fine", good) << c.what;
        // The client that hangs up reads nothing, so there is no answer to look at in its case.
        if (c.answered) {
            EXPECT_NE(std::string::npos, answer.find("status=\"error\"")) << c.what << ": " << answer;
        }
    }
}

TEST_F(TransportTest, AClientThatDoesNotReadItsAnswerDoesNotHoldTheServer)
{
    WebUiTransport::tcp server(WebUiTransport::MODE_SERVER, path, 30, 1);
    // Sends a whole request, then keeps the connection open for four seconds without reading.
    std::thread lazy([&] {
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, path.c_str());
        ASSERT_EQ(0, ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address));
        ASSERT_EQ(4, ::send(fd, "2\nok", 4, MSG_NOSIGNAL));
        ::sleep(4);
        ::close(fd);
    });
    ASSERT_TRUE(server.waitRequest());
    auto start = std::chrono::steady_clock::now();
    // 16 MiB are more than the socket's buffers take, so the sending stalls until the one-second
    // limit ends it.
    server.sendAnswer(std::string(16 * 1024 * 1024, 'x'));
    // Three seconds lie between the server's limit of one and the client's close after four, so a
    // server that was freed only by that close would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    lazy.join();
}

TEST_F(TransportTest, IdleLimitAndStaleSocketFile)
{
    { std::ofstream(path.c_str()) << "left by an earlier run"; }
    WebUiTransport::tcp server(WebUiTransport::MODE_SERVER, path, 1);
    struct stat info;
    ASSERT_EQ(0, ::stat(path.c_str(), &info));
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    // The limit of one second passes without a client, and the wait reports that by an exception,
    // not by returning false.
    EXPECT_THROW(server.waitRequest(), WebUiTransport::timeout);
}

// The watched process ends (its pidfd turns readable): the wait ends
// without a request, an exchange under way dropped; requests still come
// after it.
TEST_F(TransportTest, TheWatchedProcessEndingEndsTheWait)
{
    // The idle limit is far longer than the child's tenth of a second, so a wait that ends soon
    // was ended by the watched descriptor.
    WebUiTransport::tcp server(WebUiTransport::MODE_SERVER, path, 30);
    for (bool partial : {false, true}) {
        int client = -1;
        if (partial) {
            client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
            ASSERT_EQ(0, ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address));
            // Announces ten bytes and sends none of them, which leaves the exchange open when the
            // child ends.
            ASSERT_EQ(3, ::write(client, "10\n", 3));
        }
        pid_t child = ::fork();
        // _exit leaves without running the exit handlers or flushing the stream buffers the child
        // inherited from the test program.
        if (child == 0) {
            ::usleep(100000);
            ::_exit(0);
        }
        // The child is not reaped until waitpid below, so its number still belongs to it here even
        // if it has already ended.
        int ended = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
        ASSERT_GE(ended, 0);
        server.watch(ended);
        EXPECT_FALSE(server.waitRequest()) << partial;
        // Stops the watching before the descriptor is closed; otherwise the server would wait on a
        // closed number, or on one reused for something else.
        server.watch(-1);
        ::close(ended);
        ::waitpid(child, nullptr, 0);
        if (client >= 0)
            ::close(client);
    }
    std::string answer;
    std::thread client([&] {
        WebUiTransport::tcp side(WebUiTransport::MODE_CLIENT, path);
        answer = side.request("<request/>");
    });
    ASSERT_TRUE(server.waitRequest());
    EXPECT_EQ("<request/>", server.getRequest());
    server.sendAnswer("ok");
    client.join();
    EXPECT_EQ("ok", answer);
}

TEST_F(TransportTest, ClientErrorsAreErrors)
{
    // Making the client does not connect yet: it succeeds with nothing at the path, and the same
    // object reaches the server made further down.
    WebUiTransport::tcp client(WebUiTransport::MODE_CLIENT, path);
    try {
        client.request("<request/>");
        FAIL() << "no back end to connect to";
    } catch (error& e) {
        EXPECT_NE(std::string::npos, e.getText().find("Can't connect to backend: ")) << e.getText();
    }
    // A server that closes without answering gives the empty-answer error.
    WebUiTransport::tcp server(WebUiTransport::MODE_SERVER, path);
    std::string failure;
    // The error is caught inside the thread, since an exception that leaves a thread's function
    // ends the program.
    std::thread asking([&] {
        try {
            client.request("<request/>");
        } catch (error& e) {
            failure = e.getText();
        }
    });
    ASSERT_TRUE(server.waitRequest());
    // The next wait closes the unanswered connection.
    std::thread later([&] {
        ::usleep(100000);
        // The pause gives the main thread time to enter its second wait, and this request then
        // lets that wait return.
        WebUiTransport::tcp(WebUiTransport::MODE_CLIENT, path).request("<x/>");
    });
    ASSERT_TRUE(server.waitRequest());
    server.sendAnswer("done");
    asking.join();
    later.join();
    // Read after the join, when the asking thread can no longer write to it.
    EXPECT_NE(std::string::npos, failure.find("no answer")) << failure;
}

extern "C" void recordStop(int number)
{
    recordTerminationSignal(number);
}

// A web cancel was raised and acted on, so the state absorbs a later
// signal: the wait still ends with the interruption, on the signal and
// at once when the signal came before the wait.
TEST_F(TransportTest, AStopSignalEndsTheWaitAfterAnEarlierInterruption)
{
    std::string socketPath = path;
    // Runs in a child process because the signal handler and the recorded interruption are state
    // of the whole process and would reach into later tests.
    ForkedChild child([socketPath](ForkedChild& self) {
        Log::stderr_level = -1;
        // Zeroed, so SA_RESTART is not set and a blocking call that the signal interrupts is not
        // resumed by the system.
        struct sigaction action = {};
        action.sa_handler = recordStop;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGTERM, &action, nullptr);
        recordTerminationSignal(0);
        try {
            checkInterruption();
        } catch (const error&) {
        }
        // With an idle limit of five seconds, a wait that misses the signal ends as a timeout
        // instead of hanging.
        WebUiTransport::tcp server(WebUiTransport::MODE_SERVER, socketPath, 5);
        std::string canceled = Messages().getMessage("user_canceled") + "\n";
        // The signal arrives during the first wait and is already recorded before the second. The
        // exit code tells what went wrong: 10 a normal return, 20 a timeout, 30 another error, 40
        // too slow, plus the number of the wait, so 21 is a timeout in the second.
        for (int wait = 0; wait < 2; ++wait) {
            auto start = std::chrono::steady_clock::now();
            if (wait == 0)
                self.send('w');
            try {
                server.waitRequest();
                return 10 + wait;
            } catch (WebUiTransport::timeout&) {
                return 20 + wait;
            } catch (const error& e) {
                if (e.getText() != canceled)
                    return 30 + wait;
            }
            if (std::chrono::steady_clock::now() - start > std::chrono::seconds(3))
                return 40 + wait;
        }
        return 0;
    });
    ASSERT_TRUE(child.expect('w'));
    // The letter is sent just before the wait begins, so the pause lets the child get into it
    // before the signal.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::kill(child.pid, SIGTERM);
    EXPECT_EQ(0, child.wait(20000));
}

// An empty handler still interrupts a blocked call, which SIG_IGN would not do.
extern "C" void ignoreSignal(int) {}

// A request larger than the socket takes at once, whose sending a signal
// cuts short: the client sends the rest and gets its answer.
TEST_F(TransportTest, ARequestCutShortBySignalIsSentWhole)
{
    // A bare listening socket stands in for the server, so that the test decides when reading
    // starts.
    int listening = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(0, ::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address));
    ASSERT_EQ(0, ::listen(listening, 1));
    struct sigaction action = {}, old;
    action.sa_handler = ignoreSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGUSR1, &action, &old);

    // 8 MiB are more than the socket takes at once, so the client's send blocks until someone
    // reads.
    const std::string request(8 * 1024 * 1024, 'r');
    std::string answer, failure;
    std::thread client([&] {
        try {
            answer = WebUiTransport::tcp(WebUiTransport::MODE_CLIENT, path).request(request);
        } catch (error& e) {
            failure = e.getText();
        }
    });
    int connection = ::accept(listening, nullptr, nullptr);
    // Part of the request is queued, the rest waits in the client's send.
    int queued = 0;
    for (int i = 0; i < 5000 && queued == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ::ioctl(connection, FIONREAD, &queued);
    }
    // Bytes in the queue, but fewer than the whole, show that the client is in the middle of
    // sending. The signal then goes to that thread by name, since one sent to the process could be
    // handled by this thread instead.
    EXPECT_TRUE(queued > 0 && static_cast<size_t>(queued) < request.size()) << queued << " bytes queued";
    ::pthread_kill(client.native_handle(), SIGUSR1);

    std::string received;
    char chunk[65536];
    ssize_t got;
    // Reading begins only after the signal; draining the socket earlier could let the send finish
    // before it was interrupted.
    while (!WebUiTransport::isRequestComplete(received) && (got = ::read(connection, chunk, sizeof chunk)) > 0)
        received.append(chunk, static_cast<size_t>(got));
    // A truncated request gets no answer, and the close below then ends the client's wait with an
    // error that shows up in failure.
    if (WebUiTransport::isRequestComplete(received))
        ::send(connection, "2\nok", 4, MSG_NOSIGNAL);
    ::close(connection);
    client.join();
    ::close(listening);
    ::sigaction(SIGUSR1, &old, nullptr);
    EXPECT_EQ("", failure);
    EXPECT_EQ("ok", answer);
    // Compared inside EXPECT_TRUE so that a mismatch prints a byte count and not two texts of 8
    // MiB.
    EXPECT_TRUE(WebUiTransport::payloadOf(received) == request) << received.size() << " bytes received";
}

TEST(WebUiLogMaskTest, PasswordsSessionIdsAndSecretSettingsAreMasked)
{
    // The blank before the closing slash is not in the input: the text is parsed and printed anew,
    // not edited in place.
    EXPECT_EQ("<request><command value=\"get_releases_list\" session_id=\"********\" /></request>",
              maskedForLog("<request><command value=\"get_releases_list\" session_id=\"abcdefghijklmnopqrstuvwx\"/></request>"));
    // Names the settings whose values are masked. The port is not among them and stays readable,
    // while the proxy's password goes without being listed.
    setSecretSettingIds({"admin_password"});
    std::string logged = maskedForLog(
        "<request><command value=\"set_component_params\"/><products><product id=\"tarvo\"><settings>"
        "<setting id=\"admin_password\" value=\"Zx9-secret\"/><setting id=\"port\" value=\"25\"/>"
        "</settings></product></products><proxy><auth password=\"pr0xy\"/></proxy></request>");
    // The list is shared state, so it is emptied before the checks and does not reach other tests.
    setSecretSettingIds({});
    EXPECT_EQ(std::string::npos, logged.find("Zx9-secret")) << logged;
    EXPECT_EQ(std::string::npos, logged.find("pr0xy")) << logged;
    EXPECT_NE(std::string::npos, logged.find("value=\"25\"")) << logged;
    EXPECT_EQ(std::string::npos, maskedForLog("password=secret not xml").find("secret"));
}

TEST(WebUiRequestTest, RequestsThatAreNoRequestsAreRefused)
{
    struct Case {
        std::string what;
        std::string text;
        std::string refusal;  // empty: accepted
    };
    std::vector<Case> cases = {
        {"a request", "<request><command value=\"get_preferences\"/></request>", ""},
        {"not XML", "get_preferences", "no XML root node in request package"},
        {"another root", "<answer/>", "XML root node in request must have named 'request'."},
    };
    // Each of these texts must meet the nesting limit of 256 levels, with the same refusal
    // whatever its form.
    for (const auto& deep : deepXmlTexts("<request>"))
        cases.push_back({deep.name, deep.text, "XML request nests deeper than 256 levels."});
    for (const auto& c : cases) {
        std::string refusal;
        try {
            // Made before the call because parseRequest returns an element that belongs to this
            // document and lives no longer than it.
            TiXmlDocument document;
            EXPECT_STREQ("request", parseRequest(document, c.text)->Value()) << c.what;
        } catch (error& e) {
            refusal = e.getText();
            EXPECT_EQ(ERR_INTERNAL, e.e_class) << c.what;
        }
        // The error's text ends in a newline, which the table leaves out and the comparison adds
        // for refused cases.
        EXPECT_EQ(c.refusal.empty() ? "" : c.refusal + "\n", refusal) << c.what;
    }
    // The log applies a depth limit as well: such a text is replaced by its size, so none of its
    // content is written.
    for (const auto& deep : deepXmlTexts("<request>"))
        EXPECT_EQ("(" + std::to_string(deep.text.size()) + " bytes, not XML)", maskedForLog(deep.text)) << deep.name;
}

}  // namespace
