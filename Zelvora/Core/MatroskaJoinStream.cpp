#include "Zelvora/Core/MatroskaJoinStream.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "Zelvora/Core/LossReasons.h"
#include "Zelvora/Core/PlaylistReader.h"
#include "Zelvora/mux/MatroskaSegmentWriter.h"
#include "Zelvora/source/PartDataSource.h"
#include "Zelvora/source/PartSourceTable.h"
#include "Zelvora/source/PartSourceTableFactory.h"
#include "platform/debug/DebugOutput.h"
#include "zelvora/Words.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace {

// The engine's fixed lines: to the debug sink, never to the host's streams.
constexpr char kInitLine[] = "MatroskaJoinStream::Init\n";
constexpr char kReInitLine[] = "MatroskaJoinStream::ReInit\n";
constexpr char kBadPath[] = "the playlist path is empty";
constexpr char kOpenAlready[] = "the engine holds a playlist already";
constexpr char kPartSettings[] = "a part's settings do not fit the part table";

// An HTTP source without a Content-Length reports this size.
constexpr int64_t kUnknownNetworkSize = INT64_MAX;

// A size for a part's record: 0 (unknown) for a source that knows none.
uint32_t SizeAs32(int64_t size) {
    return size == kUnknownNetworkSize ? 0 : static_cast<uint32_t>(size);
}

}  // namespace

MatroskaJoinStream::MatroskaJoinStream(JoinListener* listener, const CancelSignal* cancel)
    : listener(listener), cancel(cancel) {
    reconnectNotifier = [this](int64_t position, int64_t size) { OnReconnect(position, size); };
    io.cancel = cancel;
}

MatroskaJoinStream::~MatroskaJoinStream() {
    Release();
}

void MatroskaJoinStream::OnReconnect(int64_t, int64_t) {
    if (currentPart < partCounters.size()) ++partCounters[currentPart].reconnects;
    AskLocation(currentPart, kReasonReconnect);
}

bool MatroskaJoinStream::AskLocation(uint32_t i, const char* reason) {
    // No new question once the stream is cancelled; one in progress runs
    // to its end (the host owns it).
    if (!listener || options.tag.empty() || i >= PartCount() || Cancelled()) return false;
    LocationQuestion question;
    question.tag = options.tag.c_str();
    question.reason = reason;
    question.partIndex = i;
    question.partCount = PartCount();
    question.location = playlistParts[i].location.c_str();
    LocationAnswer answer;
    if (!listener->AnswerLocation(question, &answer)) return false;
    // An answer the part's record cannot hold (a location of 2048 bytes or
    // more) is not applied.
    return UpdatePartSource(
        i, answer.location.c_str(),
        answer.extraHeaders.empty() ? nullptr : answer.extraHeaders.c_str(),
        static_cast<int32_t>(std::min<uint32_t>(answer.timeoutSeconds, INT32_MAX)), 0.0);
}

uint64_t MatroskaJoinStream::BytesAhead() const {
    if (!parts) return 0;
    uint64_t bytes = 0;
    for (uint32_t i = currentPart; i < PartCount() && i <= currentPart + 1; ++i) {
        if (PartDataSource* source = parts->GetPartSource(static_cast<int32_t>(i)))
            bytes += source->BytesAhead();
    }
    return bytes;
}

uint32_t MatroskaJoinStream::TotalReconnects() const {
    uint32_t total = 0;
    for (const PartCounters& c : partCounters) total += c.reconnects;
    return total;
}

uint32_t MatroskaJoinStream::TotalLocationRefreshes() const {
    uint32_t total = 0;
    for (const PartCounters& c : partCounters) total += c.locationRefreshes;
    return total;
}

void MatroskaJoinStream::OpenSeam(uint32_t part, const char* joined) {
    CloseSeam();
    openSeam = SeamRecord{};
    openSeam.part = part;
    openSeam.joined = joined;
    seamOpen = true;
}

void MatroskaJoinStream::CloseSeam() {
    if (!seamOpen) return;
    SeamRecord now;
    // Without a pump the record keeps what it had when it was begun.
    if (!OpenSeamRecord(&now)) now = openSeam;
    seamOpen = false;
    seamRecords.push_back(now);
    if (listener) listener->OnSeamRecorded();
}

bool MatroskaJoinStream::OpenSeamRecord(SeamRecord* record) const {
    if (!seamOpen || !pump) return false;
    SeamRecord r = openSeam;
    r.seam = pump->Seam();
    r.bytes = io.position;
    if (r.part < PartCount()) r.size = playlistParts[r.part].size;
    if (r.part < statedSizes.size()) r.statedSize = statedSizes[r.part];
    if (r.part < partCounters.size()) {
        r.reconnects = partCounters[r.part].reconnects;
        r.locationRefreshes = partCounters[r.part].locationRefreshes;
    }
    *record = r;
    return true;
}

std::vector<SeamRecord> MatroskaJoinStream::SeamReport() const {
    std::vector<SeamRecord> all = seamRecords;
    SeamRecord open;
    if (OpenSeamRecord(&open)) all.push_back(open);
    return all;
}

const char* MatroskaJoinStream::DemuxerFormatName() const {
    return pump && pump->partInput ? pump->partInput->formatName : nullptr;
}

bool MatroskaJoinStream::Refuse(const FailureCause& cause) {
    failure = StreamFailure{};
    failure.kind = cause.kind;
    failure.source = cause.source;
    failure.reason = cause.reason;
    failure.partCount = PartCount();
    return false;
}

bool MatroskaJoinStream::Init(const char16_t* path) {
    OutputDebugStringA(kInitLine);
    failure = StreamFailure{};
    if (!path || !path[0] || !path[1]) return Refuse(OtherCause(kBadPath));
    if (!playlistParts.empty()) return Refuse(OtherCause(kOpenAlready));
    hls = HlsPartSources{};
    loss = StreamFailure{};
    PlaylistOptions read;
    std::vector<PlaylistPart> readParts;
    size_t errorLine = 0;
    int systemError = 0;
    if (PlaylistError error = ReadPlaylist(path, &read, &readParts, &errorLine, &systemError);
        error != PlaylistError::None) {
        Refuse(PlaylistCause(error, errorLine, systemError));
        failure.playlistLine = static_cast<uint32_t>(errorLine);
        return false;
    }
    options = std::move(read);
    playlistParts = std::move(readParts);
    return Open(nullptr);
}

bool MatroskaJoinStream::Init(PlaylistOptions playlistOptions, std::vector<PlaylistPart> parts,
                              std::unique_ptr<PartSourceTable> table) {
    OutputDebugStringA(kInitLine);
    failure = StreamFailure{};
    if (!playlistParts.empty()) return Refuse(OtherCause(kOpenAlready));
    if (parts.empty()) return Refuse(PlaylistCause(PlaylistError::NoParts, 0, 0));
    loss = StreamFailure{};
    options = std::move(playlistOptions);
    playlistParts = std::move(parts);
    return Open(std::move(table));
}

bool MatroskaJoinStream::Open(std::unique_ptr<PartSourceTable> table) {
    // A playlist's own User-Agent wins over the host's default.
    if (options.userAgent[0] == 0) CopyFixedText(options.userAgent, defaultUserAgent);
    // Set both ways: an engine reused after Release must not keep the
    // previous playlist's choice.
    io.reconnect = options.reconnect != 0;
    io.reconnectNotifier = options.reconnect ? &reconnectNotifier : nullptr;
    partCounters.assign(PartCount(), PartCounters{});
    statedSizes.clear();
    for (const PlaylistPart& part : playlistParts) statedSizes.push_back(part.size);
    probedExtents.assign(PartCount(), PartExtent{});
    seamRecords.clear();
    seamOpen = false;
    lastRefusal.clear();
    if (table) {
        parts = std::move(table);
    } else if (!CreatePartTable()) {
        return false;
    }
    measuredTotal = 0.0;
    if (options.full && playlistParts.size() >= 2) {
        measuringAtOpen = true;
        for (uint32_t i = 0; i < PartCount(); ++i) {
            if (!ProbePart(i)) {
                measuringAtOpen = false;
                return false;
            }
            measuredTotal += playlistParts[i].duration;
        }
        measuringAtOpen = false;
    }
    // The host may name part 0 anew before it is opened; its answer is not
    // a condition of the open.
    AskLocation(0, kReasonOpen);
    if (!Start()) return false;
    return Prime();
}

void MatroskaJoinStream::ClearLoss() {
    if (!loss.Failed()) return;
    loss = StreamFailure{};
    if (listener) listener->OnLossChanged();
}

void MatroskaJoinStream::RecordLoss(const StreamFailure& record) {
    // A cancel is no loss, and nothing a cancel cut short is one either.
    if (loss.Failed() || !record.Failed() || Cancelled() || record.kind == FailureKind::Cancelled)
        return;
    loss = record;
    if (listener) listener->OnLossChanged();
}

StreamFailure MatroskaJoinStream::PartRecord(uint32_t i, const FailureCause& cause,
                                             const PartSourceIO* partIo) const {
    StreamFailure record;
    record.kind = cause.kind;
    record.source = cause.source;
    record.reason = cause.reason;
    record.partCount = PartCount();
    if (i >= PartCount()) return record;
    record.partIndex = i;
    record.location = playlistParts[i].location;
    record.partSize = playlistParts[i].size;
    if (partIo && partIo->source) {
        record.bytesReached = static_cast<uint64_t>(std::max<int64_t>(partIo->position, 0));
        int64_t size = 0;
        if (partIo->source->GetSize(&size) == PartStatus::Success && size > 0 &&
            size < kUnknownNetworkSize)
            record.partSize = static_cast<uint64_t>(size);
    }
    // A part whose data ends before the size the playlist states has that size.
    if (i < statedSizes.size())
        record.partSize = std::max<uint64_t>(record.partSize, statedSizes[i]);
    return record;
}

void MatroskaJoinStream::NoteOpenFailure(uint32_t i) {
    PartSourceFailure why =
        parts ? parts->LastFailureOf(static_cast<int32_t>(i)) : PartSourceFailure{};
    failure = PartRecord(i, SourceFailureCause(why), nullptr);
}

void MatroskaJoinStream::NoteAttachFailure(uint32_t i, PartSourceIO& partIo,
                                           const std::string& refusal) {
    FailureCause cause;
    if (!refusal.empty()) {
        cause = RefusedStreamsCause(refusal);
    } else if (!IoStopCause(partIo.LastStop(), partIo.Size(), partIo.reconnect, &cause)) {
        cause = NotMediaCause();
    }
    failure = PartRecord(i, cause, &partIo);
}

bool MatroskaJoinStream::PartEndedEarly(FailureCause* cause) {
    if (!pump || !pump->partInput) return false;
    if (pump->packetRefused) {
        *cause = PacketRefusedCause();
        return true;
    }
    if (IoStopCause(io.LastStop(), io.Size(), io.reconnect, cause)) return true;
    if (pump->readResult < 0 && pump->readResult != AVERROR_EOF) {
        *cause = DamagedCause(pump->readResult);
        return true;
    }
    // The part's own framing and index say whether its data was cut short.
    const int64_t dataEnd = io.Size() > 0 ? io.Size() : io.position;
    const uint64_t stated = currentPart < statedSizes.size() ? statedSizes[currentPart] : 0;
    if (IntegrityCause(pump->Integrity(), dataEnd, stated, cause)) return true;
    // A part read whole with intact framing is complete, whatever its header
    // or the playlist states: the seam report notes what they overstate.
    const PartDemuxer& part = *pump->partInput;
    const double duration = part.duration;
    if (duration > 0.0 && part.format &&
        part.format->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE &&
        pump->Integrity().fromStart && pump->reachedSeconds + kEarlyEndSeconds < duration)
        openSeam.notes.push_back(OverstatedDurationNote(duration, pump->reachedSeconds));
    if (currentPart < statedSizes.size() && statedSizes[currentPart] > 0 && dataEnd > 0 &&
        statedSizes[currentPart] != static_cast<uint64_t>(dataEnd))
        openSeam.notes.push_back(SizeMismatchNote(statedSizes[currentPart], dataEnd));
    return false;
}

bool MatroskaJoinStream::CreatePartTable() {
    PartSourceTableSettings settings;
    settings.kind = options.local ? PartSourceKind::LocalFile : PartSourceKind::Http;
    settings.httpBlockKiB = options.EffectiveHttpBlockKiB();
    settings.httpBlockCount = options.EffectiveHttpBlockCount();
    settings.cacheDirectory = options.cacheDirectory;
    settings.cancel = cancel;
    if (hls.segments) {
        settings.kind = PartSourceKind::Hls;
        settings.hlsSegments = hls.segments;
        settings.hlsRefresh = hls.refresh;
        settings.hlsLocalAllowed = hls.localAllowed;
        settings.reconnect = options.reconnect != 0;
    }
    parts = CreatePartSourceTable(settings);
    if (!parts || !parts->Reserve(PartCount())) {
        parts.reset();
        return Refuse(OutOfMemoryCause());
    }
    for (uint32_t i = 0; i < PartCount(); ++i) {
        const PlaylistPart& part = playlistParts[i];
        auto record = std::make_unique<PartSourceRecord>();
        std::memset(record.get(), 0, sizeof(PartSourceRecord));
        // Values too long for the record refuse the part rather than being cut.
        bool fits = SetRecordField(record->location, part.location) &&
                    SetRecordField(record->accessToken, part.accessToken) &&
                    SetRecordField(record->referer, options.referer) &&
                    SetRecordField(record->cookie, options.cookie) &&
                    SetRecordField(record->userAgent, options.userAgent);
        record->extraHeaders = nullptr;
        record->timeoutSeconds = partTimeoutSeconds;
        int32_t index = -1;
        if (!fits || parts->AddPart(record.get(), &index) != PartTableResult::Success ||
            index != static_cast<int32_t>(i)) {
            parts->Uninitialize();
            parts.reset();
            failure = PartRecord(i, OtherCause(kPartSettings), nullptr);
            return false;
        }
    }
    return true;
}

bool MatroskaJoinStream::MakePartOpened(uint32_t i) {
    if (i >= PartCount() || !parts) return false;
    // No part is opened once the stream is cancelled.
    if (Cancelled()) {
        failure = PartRecord(i, CancelledCause(), nullptr);
        return false;
    }
    auto index = static_cast<int32_t>(i);
    // A paused part is resumed, not merely opened: opening would mark it
    // Opened while its transfer stays held, and reads would wait it out.
    PartState state = parts->GetPartState(index);
    // A part the host paused while it held no source (stopping every
    // transfer reaches parts not yet read and parts already left) has
    // nothing to resume: it is opened like a closed one.
    // So has one whose source had failed to open (a failed open leaves its
    // source in the slot for the next try; a cancel leaves such sources
    // behind): resuming it would find no transfer.
    PartDataSource* held = parts->GetPartSource(index);
    if (state == PartState::Paused &&
        (held == nullptr || held->LastFailure().kind != PartFailure::None) &&
        parts->ClosePart(index) == PartTableResult::Success)
        state = parts->GetPartState(index);
    bool ready = true;
    if (state != PartState::Opened && state != PartState::Paused) {
        ready = parts->OpenPart(index) == PartTableResult::Success;
        state = parts->GetPartState(index);
    }
    if (ready && state == PartState::Paused)
        ready = parts->ResumePart(index) == PartTableResult::Success;
    if (!ready) {
        NoteOpenFailure(i);
        return false;
    }
    if (parts->GetPartSource(index) != nullptr) return true;
    failure = PartRecord(i, OtherCause(kPartNotOpened), nullptr);
    return false;
}

bool MatroskaJoinStream::IsPartOpened(uint32_t i) const {
    return parts && parts->GetPartState(static_cast<int32_t>(i)) == PartState::Opened;
}

void MatroskaJoinStream::DropMeasuredFirst() {
    if (!measuredFirst) return;
    // Part 0 goes back to where measuring would have left it: closed.
    measuredFirst.reset();
    if (parts && io.source == parts->GetPartSource(0)) io.Reset(nullptr);
    if (parts) parts->ClosePart(0);
}

void MatroskaJoinStream::ClosePart(uint32_t i) {
    if (i == 0) DropMeasuredFirst();
    if (parts) parts->ClosePart(static_cast<int32_t>(i));
}

void MatroskaJoinStream::PausePart(uint32_t i) {
    if (i == 0) DropMeasuredFirst();
    if (parts) parts->PausePart(static_cast<int32_t>(i));
}

PartDataSource* MatroskaJoinStream::RewoundSource(uint32_t i) {
    if (!MakePartOpened(i)) return nullptr;
    PartDataSource* source = parts->GetPartSource(static_cast<int32_t>(i));
    // Some sources refuse a seek to where they already are; a failed rewind
    // shows up as a part that cannot be demultiplexed.
    source->Seek(0);
    return source;
}

bool MatroskaJoinStream::ProbePart(uint32_t i) {
    if (i >= PartCount() || !parts) return false;
    // A part that had a source before the probe (Opened, or Paused by the
    // byte stream) keeps it, and the part being read gets its source
    // position back: probing must not pull the source from under the
    // demuxer that reads it.
    const bool hadSource = parts->GetPartSource(static_cast<int32_t>(i)) != nullptr;
    if (!MakePartOpened(i)) return false;
    PartDataSource* source = parts->GetPartSource(static_cast<int32_t>(i));
    // Part 0 measured at open is measured by the demuxer that then reads
    // it: through the engine's own adaptor, kept for Start, so that the
    // part is opened and its format detected once.
    const bool keep = i == 0 && measuringAtOpen;
    // Settings the host gives part 0 while it is measured (a new location
    // after a broken transfer) are the ones Start must open it with.
    const uint32_t updatesBefore = partZeroUpdates;
    bool opened = false;
    {
        PartSourceIO probeIo(source);
        probeIo.cancel = cancel;
        PartSourceIO& partIo = keep ? io : probeIo;
        if (keep) io.Reset(source);
        source->Seek(0);
        std::unique_ptr<PartDemuxer> demuxer(new (std::nothrow) PartDemuxer(&partIo));
        if (demuxer) demuxer->formatHint = measuredFormat;
        opened = demuxer && demuxer->Open();
        if (opened) {
            measuredFormat = demuxer->format->iformat;
            playlistParts[i].size = SizeAs32(partIo.Size());
            // A container that states no duration (MPEG-TS of unknown length)
            // leaves the playlist's.
            if (demuxer->duration > 0.0) playlistParts[i].duration = demuxer->duration;
            PartExtent extent;
            int32_t video = -1, audio = -1;
            std::string refused;
            if (ChooseStreams(demuxer->format, &video, &audio, &refused)) {
                demuxer->StreamExtent(video, &extent.videoStart, &extent.videoEnd);
                demuxer->StreamExtent(audio, &extent.audioStart, &extent.audioEnd);
                extent.audioFrame = demuxer->AudioFrameSeconds(audio);
            }
            if (i < probedExtents.size()) probedExtents[i] = extent;
            if (keep && partZeroUpdates == updatesBefore) measuredFirst = std::move(demuxer);
        } else {
            NoteAttachFailure(i, partIo, "");
        }
    }
    if (measuredFirst && keep) return true;
    if (keep) io.Reset(nullptr);
    if (!hadSource && io.source != source)
        parts->ClosePart(static_cast<int32_t>(i));
    else if (io.source == source)
        source->Seek(io.position);
    return opened;
}

bool MatroskaJoinStream::Start() {
    std::unique_ptr<MatroskaMuxer> nextMuxer(new (std::nothrow) MatroskaMuxer(&output));
    std::unique_ptr<PacketPump> next(
        nextMuxer ? new (std::nothrow) PacketPump(&output, nextMuxer.get()) : nullptr);
    auto fail = [this] {
        output.Buffer().SetLength(0);
        return false;
    };
    if (!next) {
        Refuse(OutOfMemoryCause());
        return fail();
    }
    nextMuxer->reserveSeekHead = finishRoom;
    currentPart = 0;
    ended = false;
    if (playlistParts.empty()) {
        Refuse(PlaylistCause(PlaylistError::NoParts, 0, 0));
        return fail();
    }
    // The demuxer that measured part 0 reads on from where it stopped, as
    // long as the part still has the source it measured.
    std::unique_ptr<PartDemuxer> demuxer = std::move(measuredFirst);
    if (demuxer && !(io.source && io.source == parts->GetPartSource(0) && IsPartOpened(0)))
        demuxer.reset();
    if (!demuxer) {
        PartDataSource* source = RewoundSource(0);
        if (!source) return fail();
        io.Reset(source);
        demuxer.reset(new (std::nothrow) PartDemuxer(&io));
    }
    // The header states the joined content's length when the parts were
    // measured (each part's presentation span), else the playlist's total.
    double headerDuration = options.totalDurationMs / 1000.0;
    if (measuredTotal > 0.5) {
        headerDuration = measuredTotal;
        // Joined by the seam rule, parts whose audio leads or trails their
        // video overlap a little: their extents say by how much.
        double joined = JoinedLength(probedExtents);
        if (joined > 0.0) headerDuration = joined;
    }
    next->io = &io;
    next->ClearTiming();
    if (!demuxer) {
        Refuse(OutOfMemoryCause());
        return fail();
    }
    if (!next->AttachDemuxer(demuxer.get())) {
        lastRefusal = next->RefusalReason();
        NoteAttachFailure(0, io, next->RefusalReason());
        return fail();
    }
    if (!next->AdoptDemuxer(std::move(demuxer))) {
        lastRefusal = next->RefusalReason();
        NoteAttachFailure(0, io, next->RefusalReason());
        return fail();
    }
    nextMuxer->headerBuffer.SetLength(0);
    double containerDuration = next->partInput->duration;
    if (!(containerDuration > 0.0)) containerDuration = playlistParts[0].duration;
    if (!nextMuxer->Begin(next->Codecs(), PartCount() == 1 ? containerDuration : headerDuration)) {
        failure = PartRecord(0, OtherCause(kHeaderNotWritten), &io);
        return fail();
    }
    next->SetTrackStreams(next->Codecs().videoStream, next->Codecs().audioStream);
    const MemoryStream& header = nextMuxer->headerBuffer;
    if (header.Length() > 0 && output.WriteOutput(header.Data(), header.Length()) < 1) {
        failure = PartRecord(0, OutOfMemoryCause(), &io);
        return fail();
    }
    playlistParts[0].duration = containerDuration;
    playlistParts[0].size = SizeAs32(io.Size());
    muxer = std::move(nextMuxer);
    pump = std::move(next);
    MemoryStream& buffer = output.Buffer();
    headerBytes.assign(buffer.Data(), buffer.Data() + buffer.Length());
    buffer.SetLength(0);
    OpenSeam(0, seamkind::kStart);
    if (listener) listener->OnPartStarted(0, PartCount());
    return true;
}

bool MatroskaJoinStream::Prime() {
    if (!pump) return false;
    if (pump->ReadAndMuxPacket(nullptr) == 0) {
        FailureCause cause;
        failure = PartRecord(0, PartEndedEarly(&cause) ? cause : NoPacketCause(), &io);
        return false;
    }
    if (MatroskaSegmentWriter* writer = muxer->SegmentWriter()) writer->CloseCluster();
    output.Buffer().Seek(0);
    return true;
}

uint32_t MatroskaJoinStream::ReadOutput(void* destination, uint32_t count, uint32_t skipCount) {
    if (skipCount) {
        for (uint32_t k = 0; pump && k < skipCount; ++k) pump->SkipPacket();
        return 0;
    }
    if (!destination || count == 0) return 0;
    auto* out = static_cast<uint8_t*>(destination);
    uint32_t copied = output.CopyOut(out, count);
    if (copied == count) return copied;
    if (!pump) return copied;
    // The output is empty now: the muxer writes straight into the reader's
    // buffer, and what does not fit stays in the output for the next read.
    output.OpenWindow(out + copied, count - copied);
    Fill(count - copied);
    return copied + output.CloseWindow();
}

void MatroskaJoinStream::EndStream() {
    // The muxer is finished whenever it still has a writer, also when the
    // part that failed has already lost its demuxer: the last cluster gets
    // its size and OnEnd runs exactly once.
    if (ended || !muxer) return;
    if (muxer->SegmentWriter() && muxer->Finish(0.0)) {
        CloseSeam();
        pump->partInput.reset();
        pump->ClearTiming();
        ended = true;
        if (listener) listener->OnEnd();
    }
}

bool MatroskaJoinStream::Fill(uint32_t want) {
    bool progress = false;
    bool closeCluster = false;
    while (output.MuxedLength() < want) {
        // A cancelled stream stops between packets: what was muxed goes out
        // in whole clusters, and nothing a cancel cut short counts as the
        // end of a part (the seek that re-arms the stream restarts it).
        if (Cancelled()) {
            closeCluster = progress;
            break;
        }
        uint32_t n = pump->ReadAndMuxPacket(&lastPacketTime);
        if (n > 0) {
            progress = true;
            continue;
        }
        if (ended) break;
        if (Cancelled()) {
            closeCluster = progress;
            break;
        }
        // The current part is exhausted; one that ended early is a loss, and
        // the stream goes on with the next part.
        if (FailureCause cause; PartEndedEarly(&cause)) {
            RecordLoss(PartRecord(currentPart, cause, &io));
            pump->KeepStatedLength(pump->partInput->duration);
        }
        CloseSeam();
        // A read that runs past the part's end before the look-ahead asked
        // (a large read, a low bit rate) still asks before the next part opens.
        if (currentPart + 1 < PartCount() && !IsPartOpened(currentPart + 1))
            AskLocation(currentPart + 1, kReasonNext);
        bool ok = OpenNextPart(false);
        if (!ok && currentPart < PartCount() && AskLocation(currentPart, kReasonError)) {
            --currentPart;
            ok = OpenNextPart(true);
        }
        if (!ok && Cancelled()) {
            closeCluster = progress;
            break;
        }
        if (!ok) {
            // A part that cannot be joined ends the stream there.
            if (currentPart < PartCount()) RecordLoss(failure);
            EndStream();
            break;
        }
        if (!pump->partInput) {
            closeCluster = progress;
            break;
        }
        if (pump->partInput->duration > 0.0)
            playlistParts[currentPart].duration = pump->partInput->duration;
        OpenSeam(currentPart, seamkind::kSeam);
        if (listener) listener->OnPartStarted(currentPart, PartCount());
        progress = true;
    }
    if (output.MuxedLength() >= want) closeCluster = true;
    if (closeCluster && !ended) {
        if (MatroskaSegmentWriter* writer = muxer->SegmentWriter()) writer->CloseCluster();
    }
    if (output.WindowOpen()) return output.MuxedLength() > 0;
    output.Buffer().Seek(0);
    return output.Buffer().Length() > 0;
}

bool MatroskaJoinStream::OpenNextPart(bool reopen) {
    ++currentPart;
    if (currentPart >= PartCount()) {
        // Stay on the last part: the stream has ended there.
        currentPart = PartCount();
        return false;
    }
    failure = PartRecord(currentPart, OtherCause(kPartNotOpened), nullptr);
    if (reopen) parts->ClosePart(static_cast<int32_t>(currentPart));
    PartDataSource* source = RewoundSource(currentPart);
    if (!source) return false;
    io.Reset(source);
    // Nothing reads the part before any more: its file or its network
    // buffers go now rather than with the whole table.
    parts->ClosePart(static_cast<int32_t>(currentPart - 1));
    playlistParts[currentPart].size = SizeAs32(io.Size());
    if (!pump->partInput && !reopen) return true;
    return ReattachPart(currentPart);
}

bool MatroskaJoinStream::ReattachPart(uint32_t i) {
    // Parts with other H.264 parameter sets join (the sets travel in-band);
    // a part the tracks cannot carry is refused with its reason.
    if (pump->ReopenDemuxer()) {
        std::string reason;
        if (muxer->UsePart(pump->Codecs(), &reason)) return true;
        pump->refusalReason = reason;
    }
    lastRefusal = pump->RefusalReason();
    NoteAttachFailure(i, io, pump->RefusalReason());
    return false;
}

void MatroskaJoinStream::DropMuxer() {
    pump.reset();
    muxer.reset();
}

bool MatroskaJoinStream::ReInit() {
    OutputDebugStringA(kReInitLine);
    if (pump && pump->partInput && muxer->Finish(0.0)) {
        pump->partInput.reset();
        pump->ClearTiming();
    }
    CloseSeam();
    DropMuxer();
    headerBytes.clear();
    // Unread bytes of the old stream must not end up behind the new header.
    output.Buffer().SetLength(0);
    if (parts) {
        for (uint32_t i = 0; i < PartCount(); ++i) {
            if (parts->GetPartSource(static_cast<int32_t>(i)))
                parts->ClosePart(static_cast<int32_t>(i));
        }
    }
    return Start();
}

bool MatroskaJoinStream::UpdatePartSource(uint32_t i, const char* location,
                                          const char* extraHeaders, int32_t extraValue,
                                          double duration) {
    if (i >= PartCount()) return false;
    // Part 0 measured at another location or with other request settings
    // is opened anew.
    if (i == 0) {
        DropMeasuredFirst();
        ++partZeroUpdates;
    }
    PlaylistPart& part = playlistParts[i];
    auto record = std::make_unique<PartSourceRecord>();
    std::memset(record.get(), 0, sizeof(PartSourceRecord));
    // A location that does not fit the record is refused before anything
    // changes: the part must not go on under its old location as if it had.
    if (!SetRecordField(record->location,
                        location ? std::string_view(location) : std::string_view(part.location)))
        return false;
    if (location) {
        part.location = location;
        if (i < partCounters.size()) ++partCounters[i].locationRefreshes;
    }
    if (duration != part.duration && duration > 0.1) part.duration = duration;
    if (!parts) return true;
    SetRecordField(record->referer, options.referer);
    SetRecordField(record->cookie, options.cookie);
    SetRecordField(record->userAgent, options.userAgent);
    std::string headers = extraHeaders ? extraHeaders : "";
    record->extraHeaders = extraHeaders ? headers.c_str() : nullptr;
    record->timeoutSeconds = extraValue > 1 ? extraValue : partTimeoutSeconds;
    parts->UpdatePart(static_cast<int32_t>(i), record.get());
    return true;
}

void MatroskaJoinStream::Release() {
    seamOpen = false;
    playlistParts.clear();
    currentPart = 0;
    options.tag.clear();
    options.copyPath.clear();
    headerBytes.clear();
    // The muxer goes first: a writer that was never finished still writes
    // into the output while it is destroyed.
    DropMuxer();
    measuredFirst.reset();
    output.Buffer().SetLength(0);
    io.Reset(nullptr);
    if (parts) {
        parts->Uninitialize();
        parts.reset();
    }
    hls = HlsPartSources{};
    ended = false;
}
