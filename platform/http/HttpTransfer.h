// Inside the HTTP client (not for its users): one engine transfer with
// everything its callbacks touch, the idle engine handles kept between
// streams, and the translation of engine results. Callbacks run only inside
// the engine calls of the thread that drives the transfer's multi handle.
#pragma once

#include <curl/curl.h>
#include <sys/socket.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <vector>

#include "platform/http/HttpClient.h"
#include "platform/http/HttpResponseHead.h"

namespace http_internal {

using Clock = std::chrono::steady_clock;

// Body bytes over the last window, counted in slices, to tell a server that
// has fallen below a minimum pace. The sum covers the current slice and the
// kSlices before it: a little more than the window, never less.
class PaceWindow {
public:
    void Start(Clock::time_point now, uint32_t windowMs);
    void Add(uint64_t bytes, Clock::time_point now);
    // True once a whole window has passed since Start and the last window
    // brought fewer than need bytes.
    bool Short(Clock::time_point now, uint64_t need);

private:
    static constexpr size_t kSlices = 8;
    void Advance(Clock::time_point now);
    Clock::time_point start_{};
    uint32_t windowMs_ = 0;
    uint32_t sliceMs_ = 1;
    uint64_t slice_ = 0;
    std::array<uint64_t, kSlices + 1> counts_{};
};

// A connection the engine keeps after a response: its socket and local
// address, to tell later whether the descriptor still names it.
struct IdleSocket {
    int fd = -1;
    sockaddr_storage name{};
    socklen_t length = 0;
};
// The connection's socket, when it still is that connection.
bool StillSame(const IdleSocket& socket);
// Its local port, 0 when unknown.
int LocalPort(const IdleSocket& socket);
// Input waiting on an idle connection: bytes a server sent beyond the end of
// its last response. The engine would read them as the start of the next
// response, so such a connection is shut down (the engine then finds it dead
// and never uses it again).
void ShutDownIfInputWaiting(const IdleSocket& socket);
bool ReadIdleSocket(int fd, IdleSocket* out);

// Engine handles between streams, each with the connections it keeps: a
// stream that takes the handle another one gave back goes out on the
// connections that stream left (no new handshake, TCP up to speed).
struct IdleMulti {
    CURLM* multi = nullptr;
    std::vector<IdleSocket> sockets;
};
IdleMulti TakeIdleMulti();
void GiveIdleMulti(IdleMulti idle);

HttpError Translate(CURLcode code);

struct Transfer {
    CURL* easy = nullptr;
    CURLM* multi = nullptr;
    bool ownsMulti = false;  ///< blocking form: the handle goes back to the idle ones with it
    curl_slist* headerList = nullptr;
    bool attached = false;  ///< easy is in multi
    char errorText[CURL_ERROR_SIZE] = {};

    HttpResponseHead head;  ///< the final response's head once it is in

    HttpRequest* owner = nullptr;
    HttpRequestEvents* events = nullptr;  ///< driven form: who hears of the transfer
    HttpBodySink* sink = nullptr;         ///< blocking form: set while ReceiveBody runs
    bool refused = false;                 ///< OnResponse did not want the body
    bool paused = false;                  ///< the engine reads nothing more until Unpause
    bool held = false;                    ///< the sink asked to hold
    bool unpausing = false;  ///< inside curl_easy_pause(CONT): what arrives was kept back
    uint64_t redelivered = 0;
    PaceWindow pace;

    bool done = false;
    CURLcode result = CURLE_OK;
    int localPort = 0;  ///< of the connection the request went out on, once sent
    Clock::time_point lastProgress = Clock::now();

    ~Transfer();
    void Pause();
    void Unpause();
    // The request's error once it is done.
    HttpError Error() const;
    // Timeout when the transfer has waited longer than its session allows
    // since it last made progress, or its body came slower than the minimum
    // rate; None otherwise (also while held: that time is not the server's).
    HttpError Overdue(const HttpSession& session, Clock::time_point now) const;
    // When Overdue would next answer Timeout at the latest.
    Clock::time_point Deadline(const HttpSession& session) const;
    // The connection the response came in on, once it is done and kept.
    int KeptSocket() const;

    static size_t OnHeader(char* data, size_t size, size_t count, void* user);
    static size_t OnBody(char* data, size_t size, size_t count, void* user);
    static int OnRequestReady(void* user, char* primaryIp, char* localIp, int primaryPort,
                              int localPort);
};

}  // namespace http_internal
