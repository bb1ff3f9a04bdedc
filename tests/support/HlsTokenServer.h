// A loopback HLS server whose addresses expire, as a CDN's signed URLs do:
// it serves the files of a folder, and every playlist it serves names its
// segments, keys and initialisation sections with a token ("?t=...") that is
// good for segmentLifetimeMs from the moment the playlist was served; an
// expired or missing token is answered 403. A playlist may need a token of
// its own (playlistLifetimeMs), handed out by FreshPlaylistUrl as a host's
// own service would. Bodies can be paced to a rate (bytes per second, per
// response), and later copies of a playlist can leave a segment out.
//
// GET /.fresh?p=PATH answers the text of FreshPlaylistUrl(PATH), for a host
// program (a part-location command) that has no other way to the server.
// Requests are counted per path (without the query) and per answer status.
// Bound to 127.0.0.1 on an ephemeral port; one thread per connection, one
// request per connection. Stop (or destruction) ends every connection and
// joins all threads. Also run as a program (bench/), see HlsTokenServerMain.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class HlsTokenServer {
public:
    explicit HlsTokenServer(std::string root);
    ~HlsTokenServer();
    HlsTokenServer(const HlsTokenServer&) = delete;
    HlsTokenServer& operator=(const HlsTokenServer&) = delete;

    // Set before Start.
    int64_t segmentLifetimeMs = 2000;  ///< tokens of segments, keys, sections; <= 0: no tokens
    int64_t playlistLifetimeMs = 0;    ///< > 0: a playlist needs a token of its own, good this long
    uint64_t rateBytesPerSecond = 0;   ///< pace of every media body; 0: full speed
    int tokenUses = 0;                 ///< > 0: a token is good for this many requests only

    bool Start();
    void Stop();
    uint16_t Port() const { return port_; }
    // "http://127.0.0.1:PORT" + path (path starts with "/").
    std::string Url(const std::string& path) const;
    // The playlist's URL with a token good for playlistLifetimeMs from now.
    std::string FreshPlaylistUrl(const std::string& path) const;

    // Copies of a playlist served after the first `after` hold only its
    // first `segments` segments (the rest keep their numbers: they are gone).
    void KeepOnly(int segments, int after);
    // The first request for path (whatever its token) sends bytes of the
    // body and then closes the connection.
    void DropOnce(const std::string& path, int64_t bytes);
    // Every request for path is answered 403, whatever its token.
    void Refuse(const std::string& path);
    // Requests for path after the first `after` get the file at otherPath.
    void ServeInstead(const std::string& path, const std::string& otherPath, int after);

    int RequestCount(const std::string& path) const;
    int StatusCount(int status) const;
    // Paths requested, in arrival order (queries left out).
    std::vector<std::string> RequestedPaths() const;

private:
    void AcceptLoop();
    void Serve(int fd);
    int64_t NowMs() const;
    // Under mutex_: the token of query is good (and counts one use).
    bool TokenGood(const std::string& query, int64_t lifetimeMs);
    std::string RewritePlaylist(const std::string& text, int copy) const;
    bool SendAll(int fd, const char* data, size_t size);
    // Sends body paced to rateBytesPerSecond; false when the client left or the server stops.
    bool SendPaced(int fd, const std::string& body);

    const std::string root_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, int> requests_;
    std::map<int, int> statuses_;
    std::vector<std::string> order_;
    std::map<std::string, int> playlistCopies_;
    int keepOnly_ = -1;
    std::map<std::string, int> tokenUses_;
    std::map<std::string, int64_t> dropOnce_;
    std::vector<std::string> refused_;
    std::map<std::string, std::pair<std::string, int>> instead_;
    int keepOnlyAfter_ = 0;
    std::vector<std::thread> connections_;
    std::vector<int> openFds_;
    bool stopping_ = false;
    int listenFd_ = -1;
    uint16_t port_ = 0;
    std::thread acceptThread_;
    int64_t startMs_ = 0;
};
