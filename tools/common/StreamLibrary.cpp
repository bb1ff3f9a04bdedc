/*
 * Loads the C API with dlopen and words its loss records for printing. The constructor either
 * fills the whole function table or leaves an error text, so callers check Loaded() before they
 * use Api(). Of the two StreamLossText overloads, the one that takes a stream fetches the record
 * through that table and passes it to the other, which does the formatting.
 */
#include "tools/common/StreamLibrary.h"

#include <dlfcn.h>

#include "tools/common/PathNote.h"

namespace {

template <class Function>
bool Find(void* handle, const char* name, Function* into) {
    *into = reinterpret_cast<Function>(dlsym(handle, name));
    return *into != nullptr;
}

}  // namespace

StreamLibrary::StreamLibrary(const std::string& path) {
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        // dlerror clears its message when read, so it is called once and the result kept; a second
        // call would give null.
        const char* reason = dlerror();
        error_ = std::string("cannot load the library: ") + (reason ? reason : path);
        return;
    }
    // The chain stops at the first name that is not found: the entries after it stay null and
    // loaded_ stays false, so a partly filled table is never reported as loaded.
    loaded_ =
        Find(handle, "zelvora_new", &api_.create) && Find(handle, "zelvora_open", &api_.open) &&
        Find(handle, "zelvora_read", &api_.read) && Find(handle, "zelvora_seek", &api_.seek) &&
        Find(handle, "zelvora_seek_time", &api_.seekTime) &&
        Find(handle, "zelvora_duration", &api_.duration) &&
        Find(handle, "zelvora_length", &api_.length) &&
        Find(handle, "zelvora_cancel", &api_.cancel) && Find(handle, "zelvora_loss", &api_.loss) &&
        Find(handle, "zelvora_seam_report", &api_.seamReport) &&
        Find(handle, "zelvora_stats", &api_.stats) &&
        Find(handle, "zelvora_copy_failure", &api_.copyFailure) &&
        Find(handle, "zelvora_close", &api_.close) &&
        Find(handle, "zelvora_strerror", &api_.strerror);
    if (!loaded_) error_ = "the library " + path + " lacks its exports";
}

std::string EscapeControlBytes(const char* text) {
    std::string out;
    for (const char* p = text; *p; ++p) {
        // Where char is signed, UTF-8 bytes from 0x80 up would be negative and pass for control
        // bytes. As unsigned values they are copied unchanged, while a newline (0x0A) becomes
        // \x0a.
        const auto byte = static_cast<unsigned char>(*p);
        if (byte < 0x20 || byte == 0x7F) {
            static const char kHex[] = "0123456789abcdef";
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 15];
        } else {
            out += *p;
        }
    }
    return out;
}

std::string StreamLossText(const zelvora_loss_info& info) {
    std::string reason = info.reason;
    if (reason.empty()) reason = "failed";
    // A negative index means that no part is concerned.
    if (info.part_index < 0) return reason;
    std::string text = "part " + std::to_string(info.part_index + 1ll);
    if (info.part_count > 0) text += " of " + std::to_string(info.part_count);
    text += " (" + EscapeControlBytes(info.location) + "): " + reason;
    if (info.status == ZELVORA_ERR_NOT_FOUND) text += RelativePathNote(info.location);
    // Where a part's data stopped tells something; where the probe of a
    // refused part stopped does not (nothing of that part was joined).
    const bool refusedContent =
        info.status == ZELVORA_ERR_NOT_MEDIA || info.status == ZELVORA_ERR_CODEC;
    if (!refusedContent && info.bytes_reached > 0) {
        text += ", at byte " + std::to_string(info.bytes_reached);
        if (info.part_size > 0) text += " of " + std::to_string(info.part_size);
    }
    return text;
}

std::string StreamLossText(const StreamApi& api, zelvora_stream* stream) {
    zelvora_loss_info info{};
    // Must be set before the call: it tells the library the size of the struct this program was
    // built with.
    info.struct_size = sizeof info;
    if (api.loss(stream, &info) != 1) return "";
    return StreamLossText(info);
}
