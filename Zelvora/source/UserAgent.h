// Source of the default User-Agent string, with the calling shape the HTTP
// source expects: (reserved 0, buffer, in/out size in bytes). On return the
// buffer holds a NUL-terminated UTF-8 string, or is left untouched when the
// string does not fit. The string is a setting: the environment variable
// ZELVORA_USER_AGENT when set and not empty, else kDefaultUserAgent.
#pragma once

#include <cstdint>

inline constexpr char kDefaultUserAgent[] = "Zelvora/1.0";
inline constexpr char kUserAgentVariable[] = "ZELVORA_USER_AGENT";

// Returns 0 on success; 1 (buffer untouched, *size set to the bytes needed)
// when the string and its terminator do not fit; 2 for a null buffer or size.
// A string holding CR or LF is never handed out (it would add request lines).
int32_t GetDefaultUserAgent(uint32_t reserved, char* buffer, uint32_t* size);
