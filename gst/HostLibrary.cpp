#include "gst/HostLibrary.h"

#include <dlfcn.h>

#include <cstdlib>
#include <vector>

namespace {

// The folder holding this plugin's file, "" when unknown.
std::string PluginFolder() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&PluginFolder), &info) == 0 || !info.dli_fname) return "";
    std::string path = info.dli_fname;
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash);
}

}  // namespace

void* LoadHostLibrary(const std::string& explicitPath, const char* envName, const char* fileName,
                      std::string* error) {
    std::vector<std::string> candidates;
    const char* fromEnv = std::getenv(envName);
    if (!explicitPath.empty()) {
        candidates.push_back(explicitPath);
    } else if (fromEnv && *fromEnv) {
        candidates.push_back(fromEnv);
    } else {
        // The folder above the plugin's own first: an installed plugin sits in
        // <libdir>/gstreamer-1.0, also when the tree was installed or packaged
        // under another prefix than configured, and a build tree's plugin must
        // not pick up an older installed library.
        std::string folder = PluginFolder();
        if (!folder.empty()) candidates.push_back(folder + "/../" + fileName);
        candidates.push_back(std::string(ZELVORA_INSTALL_LIBDIR) + "/" + fileName);
    }
    std::string tried;
    for (const std::string& path : candidates) {
        if (void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) return handle;
        const char* why = dlerror();
        tried += (tried.empty() ? "" : "; ") + std::string(why ? why : path.c_str());
    }
    *error = std::string("cannot load ") + fileName + " (" + tried + "); set " + envName +
             " or the element's library property";
    return nullptr;
}
