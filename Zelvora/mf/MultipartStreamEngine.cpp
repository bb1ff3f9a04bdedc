// What the byte stream reads from and asks of the join engine, in one place.
#include "Zelvora/Core/PartSourceTable.h"
#include "Zelvora/mf/MultipartStreamCore.h"

uint32_t MultipartStreamCore::EnginePartCount() const {
    return PartCount();
}

uint32_t MultipartStreamCore::EngineCurrentPart() const {
    return CurrentPart();
}

uint32_t MultipartStreamCore::EnginePartSize(uint32_t i) const {
    // An index past the last part gives 0, so the list is not read out of bounds.
    return i < PartCount() ? PlaylistParts()[i].size : 0;
}

double MultipartStreamCore::EnginePartDuration(uint32_t i) const {
    return i < PartCount() ? PlaylistParts()[i].duration : 0.0;
}

const char* MultipartStreamCore::EnginePartLocation(uint32_t i) const {
    // The pointer refers to the part's own string, so it must not be used after that string
    // changes or goes away. Null means there is no such part; an empty location is still non-null.
    return i < PartCount() ? PlaylistParts()[i].location.c_str() : nullptr;
}

const char* MultipartStreamCore::EngineTag() const {
    // An empty tag is reported as null, so a caller needs no separate test for an empty string.
    return Options().tag.empty() ? nullptr : Options().tag.c_str();
}

const char* MultipartStreamCore::EngineCopyPath() const {
    return Options().copyPath.empty() ? nullptr : Options().copyPath.c_str();
}

uint32_t MultipartStreamCore::EngineTotalDurationMs() const {
    return Options().totalDurationMs;
}

int32_t MultipartStreamCore::EngineLookAheadSeconds() const {
    return Options().lookAheadSeconds;
}

double MultipartStreamCore::EngineLastPacketTime() const {
    return LastPacketTime();
}

bool MultipartStreamCore::EngineHeader(const uint8_t** bytes, uint32_t* size) const {
    // The bytes are not copied here: the pointer holds only while the engine leaves its header
    // unchanged. Both outputs are written even when the result is false, so neither argument may
    // be null.
    const std::vector<uint8_t>& header = HeaderBytes();
    *bytes = header.data();
    *size = static_cast<uint32_t>(header.size());
    return !header.empty();
}

uint32_t MultipartStreamCore::EngineOutputLength() const {
    return OutputLength();
}

const char* MultipartStreamCore::EngineDemuxerFormat() const {
    return DemuxerFormatName();
}

bool MultipartStreamCore::EngineHasPartTable() const {
    return Parts() != nullptr;
}

int32_t MultipartStreamCore::EnginePartState(uint32_t i) const {
    PartSourceTable* table = Parts();
    // Without a part table the state reads 0; EngineHasPartTable tells that case apart. The index
    // is passed on without a range check here.
    return table ? static_cast<int32_t>(table->GetPartState(static_cast<int32_t>(i))) : 0;
}

void MultipartStreamCore::EngineClosePart(uint32_t i) {
    if (PartSourceTable* table = Parts()) table->ClosePart(static_cast<int32_t>(i));
}

void MultipartStreamCore::EnginePausePart(uint32_t i) {
    if (PartSourceTable* table = Parts()) table->PausePart(static_cast<int32_t>(i));
}

void MultipartStreamCore::EngineSkipPacket() {
    // Without a muxer the call does nothing.
    if (MatroskaMuxer* m = Muxer()) m->SkipPacket();
}
