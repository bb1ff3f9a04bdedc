// Where the muxer's bytes go after the header: the engine's output buffer,
// or, while a read is being filled, the reader's own buffer (ReadWindow)
// with the output buffer taking what does not fit. The engine holds one; the
// muxer and the pump write to it through MuxOutput.
#pragma once

#include <cstdint>

#include "Zelvora/Core/ReadWindow.h"
#include "Zelvora/base/MemoryStream.h"
#include "Zelvora/mux/MuxerPacket.h"

class JoinOutput final : public MuxOutput {
public:
    uint32_t WriteOutput(const void* bytes, uint32_t count) override;
    bool SeekOutput(int64_t position) override;
    int64_t TellOutput() override;

    // Bytes muxed and not yet read: the buffer's, or while a read is being
    // filled, the read window's.
    uint32_t MuxedLength() const;
    // Copies what the buffer holds into destination, emptying it when used up.
    uint32_t CopyOut(uint8_t* destination, uint32_t count);
    // From here until CloseWindow the muxer writes into destination first;
    // the buffer must be empty. CloseWindow returns the bytes that went there.
    void OpenWindow(uint8_t* destination, uint32_t size) {
        window_.Open(destination, size, &buffer_);
    }
    uint32_t CloseWindow() { return window_.Close(); }
    bool WindowOpen() const { return window_.IsOpen(); }
    // The output buffer itself (the header is captured from it).
    MemoryStream& Buffer() { return buffer_; }
    const MemoryStream& Buffer() const { return buffer_; }

private:
    MemoryStream buffer_;  ///< muxed bytes not yet read
    ReadWindow window_;    ///< open while a read is being filled
};
