// Helpers for the transform tests: real media demultiplexed with libavformat
// into input samples, transforms made through the export, decode loops, and
// reference output from the ffmpeg command line.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/com/ComPtr.h"
#include "tarnick/Tarnick.h"

struct InputPacket {
    std::vector<uint8_t> data;
    std::optional<int64_t> time;  ///< 100 ns
    int64_t duration = 0;         ///< 100 ns
    bool key = false;
};

struct DemuxedStream {
    ComPtr<IMFMediaType> type;  ///< as a host builds it
    std::vector<InputPacket> packets;
};

struct AVFormatContext;

// A fixture opened with libavformat, and the index of its best video (or
// audio) stream; format is null (after a test failure) when that failed.
struct OpenedFixture {
    std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> format{nullptr, nullptr};
    int index = -1;
};
OpenedFixture OpenFixture(const std::string& fixture, bool audio = false);

// The best video (or audio) stream of a fixture made by tarnick.sh.
DemuxedStream Demux(const std::string& fixture, bool audio = false);

// A sample for packet; flags add the clean point (from the packet) and a discontinuity.
ComPtr<IMFSample> MakeSample(const InputPacket& packet, bool discontinuity = false);

struct Transform {
    ComPtr<IDecoderTransform> transform;
    ComPtr<IDecoderProcessor> processor;
};
Transform NewTransform();

struct Output {
    int64_t time = 0;
    int64_t duration = 0;
    std::string payload;
    ComPtr<IMFSample> sample;
};

// Feeds packets[first, last) and collects the outputs; results counts every
// ProcessSample result by value.
std::vector<Output> Feed(Transform& t, const std::vector<InputPacket>& packets, size_t first,
                         size_t last, std::vector<HRESULT>* results = nullptr);
// Null inputs until the transform stops returning S_OK.
std::vector<Output> Drain(Transform& t);
Output ToOutput(IMFSample* sample);

// A host's allocator that lives on the test's stack. Its samples hold one
// buffer of kSlack bytes more than asked, filled with poison, so that a byte
// the transform leaves unwritten, or writes past the sample size, shows.
class PoisonAllocator final : public IOutputSampleAllocator {
public:
    PoisonAllocator(DWORD bytes, uint8_t poison) : bytes_(bytes), poison_(poison) {}
    HRESULT QueryInterface(REFIID, void** out) override { return *out = nullptr, E_NOINTERFACE; }
    ULONG AddRef() override { return ref_.Add(); }
    ULONG Release() override { return ref_.Release(); }
    HRESULT AllocateSample(IMFSample** sample) override;
    static constexpr DWORD kSlack = 64;

private:
    RefCount ref_;
    DWORD bytes_;
    uint8_t poison_;
};

// Standard output of a shell command ("" on failure).
std::string RunCommand(const std::string& command);
// ffmpeg's decoding of a fixture: "ffmpeg -i FIXTURE <args> -" to standard output.
std::string FfmpegOutput(const std::string& fixture, const std::string& args);
