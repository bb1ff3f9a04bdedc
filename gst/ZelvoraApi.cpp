/*
 * Loads a shared library and fills a table of its C functions. LoadZelvoraApi gets the library
 * handle and looks up its table; Bind fills a new one on first use, with Resolve fetching each
 * symbol. A table is handed out only when complete, so callers need not test single pointers.
 */
#include "gst/ZelvoraApi.h"

#include <dlfcn.h>

#include <map>
#include <memory>
#include <mutex>

#include "gst/HostLibrary.h"

namespace {

constexpr char kLibraryEnv[] = "ZELVORA_LIBRARY";
constexpr char kLibraryFile[] = "libzelvora.so";

template <class Fn>
bool Resolve(void* library, const char* name, Fn* fn, std::string* missing) {
    *fn = reinterpret_cast<Fn>(dlsym(library, name));
    // Names gather in one list, as in "zelvora_open, zelvora_read", so one error tells of all that
    // are absent.
    if (!*fn) *missing += std::string(missing->empty() ? "" : ", ") + name;
    return *fn != nullptr;
}

std::unique_ptr<ZelvoraApi> Bind(void* library, std::string* error) {
    auto api = std::make_unique<ZelvoraApi>();
    std::string missing;
    Resolve(library, "zelvora_new", &api->create, &missing);
    Resolve(library, "zelvora_open", &api->open, &missing);
    Resolve(library, "zelvora_read", &api->read, &missing);
    Resolve(library, "zelvora_seek", &api->seek, &missing);
    Resolve(library, "zelvora_seek_time", &api->seekTime, &missing);
    Resolve(library, "zelvora_duration", &api->duration, &missing);
    Resolve(library, "zelvora_cancel", &api->cancel, &missing);
    Resolve(library, "zelvora_loss", &api->loss, &missing);
    Resolve(library, "zelvora_stats", &api->stats, &missing);
    Resolve(library, "zelvora_close", &api->close, &missing);
    Resolve(library, "zelvora_strerror", &api->strerror, &missing);
    if (!missing.empty()) {
        *error = std::string(kLibraryFile) + " lacks the C API (" + missing + ")";
        return nullptr;
    }
    return api;
}

}  // namespace

const ZelvoraApi* LoadZelvoraApi(const std::string& explicitPath, std::string* error) {
    // Keyed by the handle, so that two names of one file share a table.
    // Never destroyed: a table must outlive every element, also at exit.
    static std::mutex& mutex = *new std::mutex;
    static auto& tables = *new std::map<void*, std::unique_ptr<ZelvoraApi>>;
    void* library = LoadHostLibrary(explicitPath, kLibraryEnv, kLibraryFile, error);
    if (!library) return nullptr;
    std::lock_guard<std::mutex> lock(mutex);
    std::unique_ptr<ZelvoraApi>& table = tables[library];
    // A failed Bind leaves the entry null, so the next call tries again and sets *error anew. The
    // lock spans lookup and fill, so two threads do not bind one handle twice.
    if (!table) table = Bind(library, error);
    return table.get();
}
