#include "PlaylistInput.h"

#include <strings.h>

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include "tools/common/ProgramInfo.h"

namespace {

constexpr int kIoBufferBytes = 256 * 1024;  // what one read asks of the stream
constexpr char kScheme[] = "plist://";

}  // namespace

PlaylistInput::~PlaylistInput() {
    if (io_) {
        av_freep(&io_->buffer);
        avio_context_free(&io_);
    }
    if (stream_) library_->Api().close(stream_);
}

bool PlaylistInput::IsPlaylistUrl(const std::string& text) {
    return text.size() > sizeof kScheme - 1 &&
           strncasecmp(text.c_str(), kScheme, sizeof kScheme - 1) == 0;
}

bool PlaylistInput::Open(const std::string& url, const std::string& libraryPath,
                         std::string* error) {
    // Loaded once and kept: its threads may still be leaving its code when
    // the stream is closed.
    static StreamLibrary library(libraryPath.empty() ? DefaultLibraryPath() : libraryPath);
    if (!library.Loaded()) {
        *error = library.Error() + " (a plist:// URL is read through libzelvora)";
        return false;
    }
    library_ = &library;
    const StreamApi& api = library.Api();
    stream_ = api.create();
    if (!stream_) {
        *error = "out of memory";
        return false;
    }
    const int opened = api.open(stream_, url.c_str(), nullptr);
    if (opened != 0) {
        const std::string loss = StreamLossText(api, stream_);
        *error = loss.empty() ? std::string(api.strerror(opened)) : loss;
        return false;
    }
    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferBytes));
    if (buffer) io_ = avio_alloc_context(buffer, kIoBufferBytes, 0, this, Read, nullptr, nullptr);
    if (!io_) {
        av_free(buffer);
        *error = "out of memory";
        return false;
    }
    // Front to back: the joined stream is made as it is read, and a seek
    // would make it again up to the target.
    io_->seekable = 0;
    return true;
}

int PlaylistInput::Read(void* opaque, uint8_t* buffer, int size) {
    auto* self = static_cast<PlaylistInput*>(opaque);
    const int64_t n = self->library_->Api().read(self->stream_, buffer, static_cast<size_t>(size));
    if (n > 0) return static_cast<int>(n);
    if (n == 0) return AVERROR_EOF;
    // Every good byte came before: to FFmpeg the stream ends here (without
    // a read error of its own to log), and the host reports the loss.
    self->status_ = n;
    return AVERROR_EOF;
}

std::string PlaylistInput::Loss() const {
    if (status_ == 0) return "";
    const std::string loss = StreamLossText(library_->Api(), stream_);
    return loss.empty() ? std::string(library_->Api().strerror(static_cast<int>(status_))) : loss;
}
