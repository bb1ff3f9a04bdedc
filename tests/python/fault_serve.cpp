// The test fault server as a program, for tests that are not C++ (the
// Python binding's): one command a line on stdin, one answer a line on
// stdout. It starts the server, prints "port N", then serves until stdin
// ends.
//   route PATH FILE [status N] [stall-at N] [stall-before-headers]  -> "ok"
//       PATH answers with FILE's bytes; a stall holds until stdin ends
//   await-stalls PATH N   -> "ok" once N stalls of PATH's answers began, else "timeout"
//   count PATH            -> the number of requests of PATH so far
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "tests/support/FaultServer.h"

namespace {

bool ReadFile(const std::string& path, std::string* bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream text;
    text << in.rdbuf();
    *bytes = text.str();
    return true;
}

// "route PATH FILE [options]": false with *error set when a word is not understood.
bool Route(FaultServer& server, std::istringstream& words, std::string* error) {
    std::string path, file;
    if (!(words >> path >> file)) {
        *error = "route needs PATH FILE";
        return false;
    }
    FaultRoute route;
    if (!ReadFile(file, &route.body)) {
        *error = "cannot read " + file;
        return false;
    }
    std::string word;
    while (words >> word) {
        if (word == "status" && words >> route.status) {
        } else if (word == "stall-at" && words >> route.stallAt) {
            route.stallForever = true;
        } else if (word == "stall-before-headers") {
            route.stallBeforeHeaders = true;
            route.stallForever = true;
        } else {
            *error = "not understood: " + word;
            return false;
        }
    }
    server.Set(path, route);
    return true;
}

}  // namespace

int main() {
    FaultServer server;
    if (!server.Start()) {
        std::fprintf(stderr, "fault-serve: the server did not start\n");
        return 1;
    }
    std::cout << "port " << server.Port() << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string command, path, error;
        words >> command;
        if (command == "route") {
            std::cout << (Route(server, words, &error) ? "ok" : "error " + error) << std::endl;
        } else if (command == "await-stalls") {
            int n = 0;
            words >> path >> n;
            std::cout << (server.AwaitStalls(path, n) ? "ok" : "timeout") << std::endl;
        } else if (command == "count") {
            words >> path;
            std::cout << server.RequestCount(path) << std::endl;
        } else {
            std::cout << "error unknown command" << std::endl;
        }
    }
    server.Stop();
    return 0;
}
