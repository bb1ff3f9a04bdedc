// A real nginx serving a folder on 127.0.0.1 at a free port, for the normal
// HTTP paths (full reads, ranged requests). Runs in the foreground as the
// current user with its prefix, logs, temp folders and pid file in a
// temporary directory; stopped and reaped when the object goes away.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

class TempDir;

class NginxServer {
public:
    explicit NginxServer(std::string root);
    ~NginxServer();
    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;

    // Starts nginx and waits until it accepts connections. False (with the
    // reason in Error()) when it cannot be started.
    bool Start();
    void Stop();

    uint16_t Port() const { return port_; }
    // "http://127.0.0.1:PORT/" + path
    std::string Url(const std::string& path) const;
    const std::string& Error() const { return error_; }
    // The lines of the access log so far, each ending in "connection=N".
    std::string AccessLog() const;

private:
    std::string root_;
    std::unique_ptr<TempDir> prefix_;
    uint16_t port_ = 0;
    pid_t pid_ = -1;
    std::string error_;
};

// Path of the nginx binary, or "" when it is not installed.
std::string FindNginx();
// A port on 127.0.0.1 that was free a moment ago.
uint16_t PickFreeLoopbackPort();
