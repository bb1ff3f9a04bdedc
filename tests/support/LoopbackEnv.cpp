/*
 * Appends the loopback names to both spellings of the proxy exemption variable, keeping existing
 * entries; call_once makes repeated calls leave the environment alone.
 */
#include "tests/support/LoopbackEnv.h"

#include <cstdlib>
#include <mutex>
#include <string>

void KeepLoopbackOffProxies() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (const char* name : {"no_proxy", "NO_PROXY"}) {
            const char* old = std::getenv(name);
            std::string value = "127.0.0.1,localhost";
            if (old && *old) value = std::string(old) + "," + value;
            setenv(name, value.c_str(), 1);
        }
    });
}
