// Writing a host's output straight to a file descriptor.
#pragma once

#include <cstddef>
#include <cstdint>

// Writes all size bytes to fd, going on after short writes and EINTR;
// false on any other failure.
bool WriteAll(int fd, const uint8_t* data, size_t size);
