/*
 * Picks the agent string from the environment or the built-in default and copies it out with its
 * terminator.
 */
#include "Zelvora/source/UserAgent.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

int32_t GetDefaultUserAgent(uint32_t /*reserved*/, char* buffer, uint32_t* size) {
    if (!buffer || !size) return 2;
    const char* configured = std::getenv(kUserAgentVariable);
    std::string_view agent = (configured && *configured) ? configured : kDefaultUserAgent;
    if (agent.find_first_of("\r\n") != std::string_view::npos) agent = kDefaultUserAgent;
    // The default has 11 characters, so a size of 11 is refused and 12 fits.
    if (agent.size() + 1 > *size) {
        *size = static_cast<uint32_t>(agent.size() + 1);
        return 1;
    }
    std::memcpy(buffer, agent.data(), agent.size());
    buffer[agent.size()] = '\0';
    *size = static_cast<uint32_t>(agent.size() + 1);
    return 0;
}
