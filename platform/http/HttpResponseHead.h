// The head of the final response, gathered from the header lines the engine
// delivers one at a time: interim (1xx) responses and redirects the engine
// follows are passed over, and lines after the final head (the trailers of a
// chunked body) change nothing. Pure: no engine, no network, so that any
// sequence of lines a server may send can be tried on it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The status code of "HTTP/x.y NNN ...": the three digits after the first
// space; 0 when the line is not a status line.
uint32_t ParseHttpStatusLine(std::string_view line);

class HttpResponseHead {
public:
    explicit HttpResponseHead(bool followRedirects = true) : followRedirects_(followRedirects) {}

    // One header line as delivered, CR LF (or LF) still at its end; an empty
    // line ends a response's head.
    void AddLine(std::string_view line);

    // The final response's head is complete.
    bool Done() const { return done_; }
    // Its status code (0 when its first line is no status line).
    uint32_t Status() const { return status_; }
    // Its lines without line ends, status line first.
    const std::vector<std::string>& Lines() const { return final_; }
    // The lines as HttpRequest::RawHeaders gives them: each in UTF-16 and
    // followed by one NUL, one more NUL at the end.
    std::u16string RawText() const;

private:
    bool followRedirects_;
    std::vector<std::string> block_;  ///< lines of the response being read
    std::vector<std::string> final_;
    bool done_ = false;
    uint32_t status_ = 0;
};
