/*
 * Runs an nginx child process for tests from a config template filled in with the current user and
 * group, a temporary prefix, the served folder and a picked port. Start forks the child and polls
 * the port until it answers; Stop ends and reaps it, and the destructor calls Stop. The pid is the
 * state they share: above zero means a child is still to be reaped.
 */
#include "tests/support/NginxServer.h"

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/LoopbackEnv.h"
#include "tests/support/TempDir.h"

namespace {

// The search resumes after the inserted value, so a value that contains its own key cannot loop
// forever.
void ReplaceAll(std::string& text, const std::string& key, const std::string& value) {
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
        text.replace(at, key.size(), value);
}

bool CanConnect(uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return ok;
}

}  // namespace

std::string FindNginx() {
    for (const char* path : {"/usr/sbin/nginx", "/usr/bin/nginx", "/usr/local/sbin/nginx"}) {
        if (access(path, X_OK) == 0) return path;
    }
    return "";
}

// Binding to port 0 makes the kernel choose a free port, which getsockname then reads back. The
// socket is closed before returning, so the number is not reserved; 0 means failure.
uint16_t PickFreeLoopbackPort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return 0;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    uint16_t port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    close(fd);
    return port;
}

NginxServer::NginxServer(std::string root) : root_(std::move(root)) {}

NginxServer::~NginxServer() { Stop(); }

std::string NginxServer::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/" + path;
}

bool NginxServer::Start() {
    KeepLoopbackOffProxies();
    std::string nginx = FindNginx();
    if (nginx.empty()) {
        error_ = "nginx is not installed";
        return false;
    }
    std::ifstream in(std::string(TEST_SOURCE_DIR) + "/support/nginx.conf.in");
    if (!in) {
        error_ = "config template missing";
        return false;
    }
    std::stringstream text;
    text << in.rdbuf();
    const passwd* user = getpwuid(getuid());
    const group* grp = getgrgid(getgid());
    if (!user || !grp) {
        error_ = "no user name";
        return false;
    }
    // The picked port may be taken by someone else before nginx binds it: retry a few times.
    for (int attempt = 0; attempt < 5; ++attempt) {
        // A new prefix for each attempt keeps the logs of a failed one out of the next. Stop
        // leaves prefix_ in place, so AccessLog can still look there afterwards.
        prefix_ = std::make_unique<TempDir>();
        port_ = PickFreeLoopbackPort();
        std::string conf = text.str();
        ReplaceAll(conf, "@USER@", user->pw_name);
        ReplaceAll(conf, "@GROUP@", grp->gr_name);
        ReplaceAll(conf, "@PREFIX@", prefix_->Path());
        ReplaceAll(conf, "@ROOT@", root_);
        ReplaceAll(conf, "@PORT@", std::to_string(port_));
        std::string confPath = prefix_->Write("nginx.conf", conf);
        std::string errorLog = prefix_->File("error.log");

        pid_ = fork();
        if (pid_ < 0) {
            error_ = "fork failed";
            return false;
        }
        if (pid_ == 0) {
            execl(nginx.c_str(), nginx.c_str(), "-p", prefix_->Path().c_str(), "-e", errorLog.c_str(), "-c",
                  confPath.c_str(), static_cast<char*>(nullptr));
            // Reached only when execl fails. _exit ends the child without running the parent's
            // exit handlers or flushing its copied stdio buffers; the parent's waitpid poll then
            // sees the exit.
            _exit(127);
        }
        // Wait for the listener (bounded: 10 s), or for nginx to give up.
        for (int i = 0; i < 1000; ++i) {
            if (CanConnect(port_)) return true;
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                // The child is already reaped, so its pid may be reused; -1 keeps Stop from
                // signalling a stranger.
                pid_ = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        error_ = "nginx did not start: " + ReadFileBytes(errorLog);
        // After a timeout the child still runs and is ended here, before the next attempt
        // overwrites pid_.
        Stop();
    }
    return false;
}

std::string NginxServer::AccessLog() const { return prefix_ ? ReadFileBytes(prefix_->File("access.log")) : ""; }

void NginxServer::Stop() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);  // fast shutdown of master and workers
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }
}
