// The library as the tests' host sees it: loaded from the build's lib folder
// through the host helper (tools/common), plus the tests' own conveniences.
#pragma once

#include <string>
#include <vector>

#include "platform/com/ComPtr.h"
#include "tools/common/CompletionCallback.h"
#include "tools/common/ZelvoraLibrary.h"
#include "zelvora/Zelvora.h"

constexpr uint32_t kAwaitMs = 30000;  // bound for awaited callbacks; never asserted on as a time

// The library of this build.
inline const std::string kTestLibrary = TEST_LIB_DIR "/libzelvora.so";

// Reads the stream to its end with Read calls of chunk bytes.
std::string ReadToEnd(IMFByteStream* stream, ULONG chunk);

// A LOCAL playlist naming the given files, written into dir; returns its path.
std::string WriteLocalPlaylist(const std::string& dir, const std::string& name,
                               const std::vector<std::string>& parts);

std::u16string PlistUrl(const std::string& path);

// Video packets in a media file, as ffprobe counts them (-1 when unreadable).
int VideoPackets(const std::string& path);
