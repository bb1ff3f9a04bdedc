// libzelvora's C API as the plugin uses it: the library is loaded at run
// time (the element's library property, $ZELVORA_LIBRARY, or the folder
// above the plugin's), and its functions are called through this table.
#pragma once

#include <string>

#include "zelvora/stream.h"

struct ZelvoraApi {
    zelvora_stream* (*create)(void);
    int (*open)(zelvora_stream*, const char*, const zelvora_options*);
    int64_t (*read)(zelvora_stream*, void*, size_t);
    int64_t (*seek)(zelvora_stream*, int64_t, int);
    int (*seekTime)(zelvora_stream*, double);
    double (*duration)(zelvora_stream*);
    void (*cancel)(zelvora_stream*);
    int (*loss)(zelvora_stream*, zelvora_loss_info*);
    int (*stats)(zelvora_stream*, zelvora_stats_info*);
    void (*close)(zelvora_stream*);
    const char* (*strerror)(int);
};

// The table of the library at explicitPath ("" for the default search).
// Loaded once per path for the life of the process (the library's threads
// may still be leaving its code after the last close). Null with *error set
// (one line naming what was tried or what is missing) on failure.
const ZelvoraApi* LoadZelvoraApi(const std::string& explicitPath, std::string* error);
