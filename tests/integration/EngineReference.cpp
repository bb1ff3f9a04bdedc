/*
 * Drives a MatroskaJoinStream directly, with no host around it: the header is copied first, then
 * what the open left waiting, then reads of readSize until one returns 0.
 */
#include "tests/integration/EngineReference.h"

#include "Zelvora/Core/MatroskaJoinStream.h"
#include "platform/text/Utf.h"

EngineBytes EngineReference(const std::string& playlistPath, uint32_t readSize) {
    EngineBytes bytes;
    MatroskaJoinStream engine;
    if (!engine.Init(ToUtf16(playlistPath).c_str())) return bytes;
    const auto& header = engine.HeaderBytes();
    bytes.head.assign(header.begin(), header.end());
    std::string muxed(engine.OutputLength(), '\0');
    // ReadOutput's count, not OutputLength, decides how many bytes stay.
    muxed.resize(engine.ReadOutput(muxed.data(), static_cast<uint32_t>(muxed.size())));
    bytes.head += muxed;
    bytes.all = bytes.head;
    std::string buffer(readSize, '\0');
    for (;;) {
        uint32_t n = engine.ReadOutput(buffer.data(), readSize);
        if (n == 0) break;
        bytes.all.append(buffer.data(), n);
    }
    engine.Release();
    return bytes;
}
