#ifndef WEBUI_WEBUITRANSPORT_H
#define WEBUI_WEBUITRANSPORT_H

#include <set>
#include <string>

#include "common/Constants.h"

class TiXmlDocument;
class TiXmlElement;

// The back-end channel between the installer (server) and the web-server
// child (client): a Unix-domain stream socket, one connection per exchange,
// each direction one frame: the payload's byte count in decimal, a line
// feed, the payload. Every handle of a process shares one transport; the
// first handle decides its mode.
class WebUiTransport {
public:
    enum { MODE_CLIENT = 0, MODE_SERVER = 1 };

    // No client activity for the idle limit.
    class timeout {};

    class rep {
    public:
        virtual ~rep();
        // Server: waits for a client and reads one complete request; true
        // when one has arrived, false when the watched descriptor turned
        // readable first (the process it stands for has ended).
        virtual bool waitRequest() = 0;
        // Server: the descriptor waitRequest also watches (-1: none), a
        // process's pidfd.
        virtual void watch(int fd) { (void)fd; }
        virtual std::string getRequest() = 0;
        // Server: sends the text as one frame and closes the connection.
        virtual void sendAnswer(const std::string& text) = 0;
        // Client: one exchange; the answer's payload.
        virtual std::string request(const std::string& text) = 0;
    };

    // The only kind of transport. A server opens its listening socket at
    // construction (an old file at the path is removed first) and removes
    // it again at destruction.
    class tcp : public rep {
    public:
        tcp(int mode, const std::string& socketPath = WEBUI_SOCKET_PATH,
            int idleSeconds = WEBUI_IDLE_LIMIT_SECONDS, int requestSeconds = WEBUI_REQUEST_SECONDS,
            size_t maxRequestBytes = WEBUI_MAX_REQUEST_BYTES);
        ~tcp() override;
        tcp(const tcp&) = delete;
        tcp& operator=(const tcp&) = delete;

        bool waitRequest() override;
        void watch(int fd) override { watched = fd; }
        std::string getRequest() override;
        void sendAnswer(const std::string& text) override;
        std::string request(const std::string& text) override;

    private:
        // What the receive buffer holds so far.
        enum FrameState { FRAME_PARTIAL, FRAME_COMPLETE, FRAME_INVALID };
        FrameState frameState() const;
        // Ends the current exchange without a request: logs why, answers a
        // client that sent no usable frame with an error document.
        void dropConnection(const std::string& why, bool answer);
        void closeConnection();

        int listening;
        int connection;
        std::string buffer;
        std::string path;
        int idleSeconds;
        int requestSeconds;
        size_t maxRequestBytes;
        // When the current connection must have delivered its frame.
        long long connectionDeadline;
        int watched = -1;
    };

    explicit WebUiTransport(int mode, const std::string& socketPath = WEBUI_SOCKET_PATH);
    ~WebUiTransport();
    WebUiTransport(const WebUiTransport&) = delete;
    WebUiTransport& operator=(const WebUiTransport&) = delete;

    bool waitRequest();
    void watch(int fd);
    std::string getRequest();
    // Prints the document compactly, logs it (password values masked) and
    // sends it.
    void sendAnswer(const TiXmlDocument& answer);
    std::string request(const std::string& text);

    // The frame of a payload.
    static std::string frame(const std::string& payload);
    // Parses a frame: true with the payload when the buffer holds exactly
    // one whole frame.
    static bool isRequestComplete(const std::string& buffer);
    static std::string payloadOf(const std::string& buffer);

private:
    static rep& shared();
};

// A document printed as the back end sends it: compact, no line breaks.
std::string printCompact(const TiXmlDocument& document);
// The XML text for the log: every attribute named "password" or
// "session_id" masked, and the "value" and "default" of every element whose
// "id" names a secret setting.
// Text that is not XML is logged by its length only.
std::string maskedForLog(const std::string& xml);
// Parses a request to the back end into document and returns its root
// element, named "request"; text that is no such request throws.
TiXmlElement* parseRequest(TiXmlDocument& document, const std::string& text);
// The ids of the settings whose values are secret (password kinds); the
// loop names them whenever it loads settings.
void setSecretSettingIds(const std::set<std::string>& ids);

#endif
