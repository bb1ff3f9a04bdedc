// Repositioning the joined stream by time: find the part that holds the
// time, attach it when it is not the current one, seek inside it and set the
// offsets so that the following packets land on the joined timeline again.
#include <cstdio>

#include "Zelvora/Core/LossReasons.h"
#include "Zelvora/Core/MatroskaJoinStream.h"
#include "Zelvora/source/PartDataSource.h"
#include "platform/debug/DebugOutput.h"

namespace {

constexpr char kSeekLine[] = "MatroskaJoinStream::MatroskaTimeSeek %.2f\n";
constexpr char kSeekFailedLine[] = "MatroskaJoinStream::MatroskaTimeSeek FAILED!\n";

}  // namespace

int64_t FindPartAt(const std::vector<PlaylistPart>& parts, double seconds) {
    double sum = 0.0;
    for (size_t i = 0; i < parts.size(); ++i) {
        sum += parts[i].duration;
        if (sum > seconds) return static_cast<int64_t>(i);
        if (parts[i].duration == 0.0 && parts[i].size == 0) return -1;
    }
    return -1;
}

bool MatroskaJoinStream::MatroskaTimeSeek(double seconds) {
    // The time is printed as the single-precision value it was handed over as.
    char line[96];
    std::snprintf(line, sizeof line, kSeekLine, static_cast<double>(static_cast<float>(seconds)));
    OutputDebugStringA(line);
    // Refusal() says why this seek fails, should it.
    failure = StreamFailure{};
    int64_t target = FindPartAt(playlistParts, seconds);
    if (seconds < 0.1) target = 0;
    if (target < 0) {
        // Probe the parts of unknown duration up to the one that passes the time.
        double sum = 0.0;
        for (uint32_t i = 0; i < PartCount(); ++i) {
            if (playlistParts[i].duration == 0.0 && !ProbePart(i)) return false;
            sum += playlistParts[i].duration;
            if (sum > seconds) break;
        }
        target = FindPartAt(playlistParts, seconds);
        if (target < 0) {
            failure = PartRecord(PartCount(), OtherCause(kNoPartAtTime), nullptr);
            return false;
        }
    }
    if (!pump) {
        failure = PartRecord(PartCount(), OtherCause(kSeekFailed), nullptr);
        return false;
    }
    auto t = static_cast<uint32_t>(target);
    double base = 0.0;
    for (uint32_t i = 0; i < t; ++i) base += playlistParts[i].duration;
    double local = seconds - base;
    // A seek into the last second of the stream lands half a second earlier.
    if (muxer->duration - seconds < 1.0) local -= 0.5;

    bool result = false;
    CloseSeam();
    if (t == currentPart) {
        result = pump->SeekPart(local);
        if (!result) failure = PartRecord(t, OtherCause(kSeekFailed), &io);
    } else {
        PartDataSource* source = RewoundSource(t);
        if (source) {
            io.Reset(source);
            // The part left and the one the byte stream may have opened
            // ahead of it are read no more: they give back their sources.
            for (uint32_t left : {currentPart, currentPart + 1}) {
                if (left != t && left < PartCount()) ClosePart(left);
            }
            bool attached = !pump->partInput || ReattachPart(t);
            result = attached && pump->SeekPart(local);
            if (attached && !result) failure = PartRecord(t, OtherCause(kSeekFailed), &io);
        }
    }
    if (!result) OutputDebugStringA(kSeekFailedLine);
    // Whatever happened, the engine now stands on the target part, so that a
    // restart followed by a new seek begins from a clean state. The part's
    // start lies where the playlist's durations put it.
    pump->PlaceAt(base);
    output.Buffer().SetLength(0);
    currentPart = t;
    OpenSeam(t, seamkind::kSeek);
    return result;
}
