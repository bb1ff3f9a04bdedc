/*
 * Turns the saved copy of an ended live stream into a complete Matroska file by editing it in
 * place. FinishMatroskaFile walks the Segment's children once through FileReader, while ReadInfo,
 * ReadTracks and ReadCluster gather their findings in one Scan. From that it builds the Cues and
 * the SeekHead in memory through VectorSink, so their sizes are known before the file is touched.
 * The checks of the file's layout come before the first write. Tracks has to precede the clusters,
 * since a block becomes a cue only if its track is already known as video.
 */
#include "Zelvora/mux/MatroskaFinish.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "Zelvora/mux/EbmlWriter.h"
#include "Zelvora/mux/MatroskaIds.h"
#include "platform/file/File.h"

namespace {

// IDs keep their length marker bits, as stored in the file, so they compare directly with the id
// that FileReader::Header builds.
constexpr uint32_t kVoid = 0xEC;
constexpr uint32_t kSeekHead = 0x114D9B74;
constexpr uint32_t kSeek = 0x4DBB;
constexpr uint32_t kSeekId = 0x53AB;
constexpr uint32_t kSeekPosition = 0x53AC;
constexpr uint32_t kCues = 0x1C53BB6B;
constexpr uint32_t kCuePoint = 0xBB;
constexpr uint32_t kCueTime = 0xB3;
constexpr uint32_t kCueTrackPositions = 0xB7;
constexpr uint32_t kCueTrack = 0xF7;
constexpr uint32_t kCueClusterPosition = 0xF1;
// No real size can equal this: an EBML size field carries at most 56 bits.
constexpr uint64_t kUnknownSize = ~uint64_t{0};

// Bytes built in memory with the EBML writer.
class VectorSink : public MuxerSink {
public:
    int32_t Write(const void* bytes, uint32_t count) override {
        const auto* b = static_cast<const uint8_t*>(bytes);
        // Grows only when writing past the end, so a size patched after seeking back leaves the
        // bytes behind it intact.
        if (at + count > data.size()) data.resize(at + count);
        std::memcpy(data.data() + at, b, count);
        at += count;
        return static_cast<int32_t>(count);
    }
    int64_t Tell() override { return static_cast<int64_t>(at); }
    int64_t Seek(int64_t position) override {
        // Seeking to the very end is allowed, beyond it refused, so the buffer never gets a gap.
        if (position < 0 || static_cast<size_t>(position) > data.size()) return -1;
        at = static_cast<size_t>(position);
        return position;
    }
    std::vector<uint8_t> data;

private:
    size_t at = 0;
};

// One element's header as read from the file.
struct Element {
    uint32_t id = 0;
    uint64_t size = 0;  ///< kUnknownSize when the size field is all ones
    int64_t at = 0;     ///< where the element begins
    int64_t data = 0;   ///< where its content begins
    int sizeLength = 0;
};

// Bounds its reads by the size given at construction, so it serves only the scan, before the file
// is truncated or extended. The file handle is borrowed.
class FileReader {
public:
    FileReader(FileHandle* file, int64_t size) : file(file), size(size) {}

    bool ReadAt(int64_t at, void* buffer, uint32_t count) {
        if (at < 0 || at + count > size || !file->Seek(at, FileHandle::Origin::Begin)) return false;
        uint32_t done = 0;
        // A read may deliver less than asked, so it repeats until count is reached; no bytes at
        // all counts as failure.
        while (done < count) {
            uint32_t n = 0;
            if (!file->Read(static_cast<uint8_t*>(buffer) + done, count - done, &n) || n == 0)
                return false;
            done += n;
        }
        return true;
    }

    // The element header at at; false when it does not read as one within the file.
    bool Header(int64_t at, Element* e) {
        // The longest header accepted is 12 bytes: 4 of ID and 8 of size. Near the end of the file
        // fewer are read, and the length checks below use avail.
        uint8_t b[12] = {};
        const auto avail = static_cast<uint32_t>(std::min<int64_t>(sizeof b, size - at));
        if (avail < 2 || !ReadAt(at, b, avail)) return false;
        int idLength = 0;
        // The position of the first set bit gives the ID's length: 0xEC has the top bit set, so 1
        // byte; 0x18 (0001 1000) matches at k = 4, so 4 bytes.
        for (int k = 1; k <= 4; ++k)
            if (b[0] & (0x100 >> k)) {
                idLength = k;
                break;
            }
        if (idLength == 0 || static_cast<uint32_t>(idLength) >= avail) return false;
        e->id = 0;
        for (int k = 0; k < idLength; ++k) e->id = (e->id << 8) | b[k];
        const uint8_t lead = b[idLength];
        int sizeLength = 0;
        for (int k = 1; k <= 8; ++k)
            if (lead & (0x100 >> k)) {
                sizeLength = k;
                break;
            }
        if (sizeLength == 0 || static_cast<uint32_t>(idLength + sizeLength) > avail) return false;
        // Unlike the ID, the size drops its marker bit: 0x81 gives 1, and 0x40 0x02 has length 2
        // and gives 2.
        uint64_t value = lead & (0xFF >> sizeLength);
        // With eight bytes the lead 0x01 has no value bits left, so this starts true and the seven
        // following bytes decide: 01 FF FF FF FF FF FF FF is the unknown size.
        bool allOnes = value == (0xFFu >> sizeLength);
        for (int k = 1; k < sizeLength; ++k) {
            value = (value << 8) | b[idLength + k];
            allOnes = allOnes && b[idLength + k] == 0xFF;
        }
        e->size = allOnes ? kUnknownSize : value;
        e->at = at;
        e->data = at + idLength + sizeLength;
        e->sizeLength = sizeLength;
        return true;
    }

    // Whether e lies whole inside the file.
    bool Whole(const Element& e) const {
        // Subtracting from the file size instead of adding to e.data keeps a huge declared size
        // from overflowing. An element of unknown size never counts as whole.
        return e.size != kUnknownSize && e.size <= static_cast<uint64_t>(size - e.data);
    }

    // Reads a big-endian integer of 1 to 8 bytes: 0F 42 40 gives 1000000. On failure value stays
    // untouched, so callers keep the default they set beforehand.
    bool UInt(const Element& e, uint64_t* value) {
        uint8_t b[8] = {};
        if (e.size == 0 || e.size > 8 || !ReadAt(e.data, b, static_cast<uint32_t>(e.size)))
            return false;
        *value = 0;
        for (uint64_t k = 0; k < e.size; ++k) *value = (*value << 8) | b[k];
        return true;
    }

    FileHandle* file;
    int64_t size;
};

struct Cue {
    uint64_t time = 0;  ///< timestamp ticks
    uint64_t track = 0;
    uint64_t cluster = 0;  ///< position in the Segment's content
};

struct Scan {
    // File positions, -1 until found. durationAt is where the Duration's content begins, because
    // only its 8 bytes are replaced.
    int64_t infoAt = -1, tracksAt = -1, durationAt = -1;
    Element room;  ///< the Void after the segment information
    bool hasRoom = false;
    uint64_t timecodeScale = mkv::kMillisecondScale;
    std::vector<uint64_t> videoTracks;
    std::vector<std::pair<uint64_t, uint64_t>> defaultDurations;  ///< track, ns
    std::vector<Cue> cues;
    int64_t end = 0;  ///< after the last whole element
    // The highest block time seen, which need not belong to the last block in the file, and the
    // track of that block.
    uint64_t lastTime = 0, lastTrack = 0;
    bool anyBlock = false;
    bool indexed = false;  ///< Cues or a SeekHead are there already
};

bool IsVideo(const Scan& s, uint64_t track) {
    return std::find(s.videoTracks.begin(), s.videoTracks.end(), track) != s.videoTracks.end();
}

void ReadInfo(FileReader& r, const Element& info, Scan* s) {
    for (int64_t at = info.data; at < info.data + static_cast<int64_t>(info.size);) {
        Element e;
        if (!r.Header(at, &e) || !r.Whole(e)) return;
        // Only an 8-byte Duration is noted, since a double is later written over it; with another
        // width durationAt stays -1 and the file is refused as NotOurs.
        if (e.id == mkv::kDuration && e.size == 8) s->durationAt = e.data;
        if (e.id == mkv::kTimecodeScale) r.UInt(e, &s->timecodeScale);
        at = e.data + static_cast<int64_t>(e.size);
    }
}

void ReadTracks(FileReader& r, const Element& tracks, Scan* s) {
    for (int64_t at = tracks.data; at < tracks.data + static_cast<int64_t>(tracks.size);) {
        Element entry;
        if (!r.Header(at, &entry) || !r.Whole(entry)) return;
        if (entry.id == mkv::kTrackEntry) {
            // Fresh for each entry and evaluated only after all its children are read, so the
            // order of number, type and duration within the entry does not matter.
            uint64_t number = 0, type = 0, duration = 0;
            for (int64_t in = entry.data; in < entry.data + static_cast<int64_t>(entry.size);) {
                Element e;
                if (!r.Header(in, &e) || !r.Whole(e)) break;
                if (e.id == mkv::kTrackNumber) r.UInt(e, &number);
                if (e.id == mkv::kTrackType) r.UInt(e, &type);
                if (e.id == mkv::kDefaultDuration) r.UInt(e, &duration);
                in = e.data + static_cast<int64_t>(e.size);
            }
            // Type 1 is video, the value MatroskaSegmentWriter::WriteTrackEntry writes.
            if (type == 1) s->videoTracks.push_back(number);
            if (duration > 0) s->defaultDurations.emplace_back(number, duration);
        }
        at = entry.data + static_cast<int64_t>(entry.size);
    }
}

// Reads only the first bytes of each SimpleBlock, never the frame. The cluster's timecode must
// come before its blocks, as OpenCluster writes it, because every block time is relative to it.
void ReadCluster(FileReader& r, const Element& cluster, int64_t segmentData, Scan* s) {
    uint64_t timecode = 0;
    for (int64_t at = cluster.data; at < cluster.data + static_cast<int64_t>(cluster.size);) {
        Element e;
        if (!r.Header(at, &e) || !r.Whole(e)) return;
        if (e.id == mkv::kTimecode) r.UInt(e, &timecode);
        // The smallest block header is 4 bytes: one for the track, two for the time, one for the
        // flags.
        if (e.id == mkv::kSimpleBlock && e.size >= 4) {
            uint8_t b[12] = {};
            const auto n = static_cast<uint32_t>(std::min<uint64_t>(sizeof b, e.size));
            if (r.ReadAt(e.data, b, n)) {
                // The track number (a variable-length integer), a 16-bit
                // relative timestamp, the flags.
                int length = 0;
                for (int k = 1; k <= 8; ++k)
                    if (b[0] & (0x100 >> k)) {
                        length = k;
                        break;
                    }
                if (length > 0 && static_cast<uint32_t>(length + 3) <= n) {
                    uint64_t track = b[0] & (0xFF >> length);
                    for (int k = 1; k < length; ++k) track = (track << 8) | b[k];
                    // The offset is signed: FF F6 is -10, so in a cluster at 5000 the block lies
                    // at 4990. A sum below zero is taken as 0.
                    const auto relative = static_cast<int16_t>((b[length] << 8) | b[length + 1]);
                    const uint8_t flags = b[length + 2];
                    const int64_t time = static_cast<int64_t>(timecode) + relative;
                    const uint64_t t = time > 0 ? static_cast<uint64_t>(time) : 0;
                    // On equal times the later block wins, and its track decides which default
                    // duration is added at the end.
                    if (!s->anyBlock || t >= s->lastTime) {
                        s->lastTime = t;
                        s->lastTrack = track;
                    }
                    s->anyBlock = true;
                    // Audio blocks carry the keyframe flag too, so the track check is what keeps
                    // them out of the Cues. Several keyframes in one cluster each get a cue with
                    // the same position.
                    if ((flags & 0x80) && IsVideo(*s, track))
                        s->cues.push_back(
                            {t, track, static_cast<uint64_t>(cluster.at - segmentData)});
                }
            }
        }
        at = e.data + static_cast<int64_t>(e.size);
    }
}

// Writes bytes at a position of the file.
bool WriteAt(FileHandle& file, int64_t at, const void* bytes, size_t count) {
    return file.Seek(at, FileHandle::Origin::Begin) &&
           file.Write(bytes, static_cast<uint32_t>(count));
}

// The SeekHead pointing to the elements (ID, position in the Segment's
// content), its size field widened as needed so that what is left of room
// is 0 or at least 2 bytes (a Void).
std::vector<uint8_t> SeekHeadFor(const std::vector<std::pair<uint32_t, uint64_t>>& targets,
                                 uint64_t room) {
    // The second hint widens the SeekHead's size field. If the first form takes 99 of 100 bytes,
    // the 1 byte left cannot hold a Void; one byte more in the size field fills the room exactly.
    // An empty result means neither form fits.
    for (uint64_t hint : {uint64_t{64}, mkv::kHintTwoBytes}) {
        VectorSink sink;
        {
            // The inner block ends the master's life before sink.data is measured or returned.
            EbmlMaster head;
            StartMaster(&head, &sink, kSeekHead, hint);
            for (auto [id, position] : targets) {
                EbmlMaster seek;
                StartMaster(&seek, head.sink, kSeek, mkv::kHintOneByte);
                const uint8_t idBytes[4] = {
                    static_cast<uint8_t>(id >> 24), static_cast<uint8_t>(id >> 16),
                    static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id)};
                const int length = ebml::IdLength(id);
                // Leading zero bytes of a shorter ID are skipped: a 2-byte ID starts at idBytes +
                // 2, a 4-byte one at idBytes.
                WriteBinary(seek, kSeekId, idBytes + (4 - length), static_cast<uint32_t>(length));
                WriteUInt(seek, kSeekPosition, position);
            }
        }
        // The size comparison comes first, as the unsigned subtraction would wrap if the head were
        // larger than the room.
        if (sink.data.size() <= room && room - sink.data.size() != 1) return sink.data;
    }
    return {};
}

}  // namespace

// Runs in three steps: scan and check, build the new parts in memory, write them. Every error
// other than WriteFailed returns before the file is modified.
FinishResult FinishMatroskaFile(const std::string& path) {
    FinishResult result;
    FileHandle file = FileHandle::Open(std::string_view(path), FileHandle::Mode::ReadWriteExisting);
    int64_t size = 0;
    if (!file.IsValid() || !file.Size(&size)) {
        result.error = FinishError::CannotOpen;
        result.systemError = file.LastError();
        return result;
    }
    FileReader r(&file, size);
    Element ebml, segment;
    if (!r.Header(0, &ebml) || ebml.id != mkv::kEbml || !r.Whole(ebml) ||
        !r.Header(ebml.data + static_cast<int64_t>(ebml.size), &segment) ||
        segment.id != mkv::kSegment) {
        result.error = FinishError::NotOurs;
        return result;
    }
    // The unknown size marks a stream copy not yet finished. A successful run replaces it, so a
    // second run stops here.
    if (segment.size != kUnknownSize) {
        result.error = FinishError::AlreadyFinished;
        return result;
    }
    // The Segment's children up to the last whole one; an element cut off
    // by the end of the file (the cluster being written when the stream
    // stopped) goes.
    Scan s;
    s.end = segment.data;
    for (int64_t at = segment.data; at < size;) {
        Element e;
        // The first child that is unreadable or reaches past the file's end stops the scan. s.end
        // then still points behind the last whole child, and the Cues will begin there.
        if (!r.Header(at, &e) || !r.Whole(e)) break;
        if (e.id == mkv::kInfo) {
            s.infoAt = e.at;
            ReadInfo(r, e, &s);
        } else if (e.id == kVoid && s.infoAt >= 0 && !s.hasRoom && s.tracksAt < 0) {
            s.room = e;
            s.hasRoom = true;
        } else if (e.id == mkv::kTracks) {
            s.tracksAt = e.at;
            ReadTracks(r, e, &s);
        } else if (e.id == mkv::kCluster) {
            ReadCluster(r, e, segment.data, &s);
        } else if (e.id == kCues || e.id == kSeekHead) {
            s.indexed = true;
        }
        at = e.data + static_cast<int64_t>(e.size);
        s.end = at;
    }
    if (s.indexed) {
        result.error = FinishError::AlreadyFinished;
        return result;
    }
    if (s.infoAt < 0 || s.tracksAt < 0 || s.durationAt < 0) {
        result.error = FinishError::NotOurs;
        return result;
    }
    if (!s.hasRoom) {
        result.error = FinishError::NoRoom;
        return result;
    }

    // Cues at the end, for every video keyframe.
    VectorSink cues;
    {
        // The masters live in this block so that all are gone before cues.data is measured and
        // written.
        EbmlMaster master;
        StartMaster(&master, &cues, kCues, 0);
        for (const Cue& cue : s.cues) {
            EbmlMaster point;
            StartMaster(&point, master.sink, kCuePoint, mkv::kHintOneByte);
            WriteUInt(point, kCueTime, cue.time);
            EbmlMaster positions;
            StartMaster(&positions, point.sink, kCueTrackPositions, mkv::kHintOneByte);
            WriteUInt(positions, kCueTrack, cue.track);
            WriteUInt(positions, kCueClusterPosition, cue.cluster);
        }
    }
    const int64_t cuesAt = s.end;
    // The room counts the Void's own header: 9 bytes of header and 91 of content give 100 bytes to
    // fill.
    const auto roomBytes = static_cast<uint64_t>(s.room.data - s.room.at) + s.room.size;
    // Positions count from the start of the Segment's content, not of the file. The Cues can be
    // listed before they are written because they begin at s.end.
    const std::vector<uint8_t> head =
        SeekHeadFor({{mkv::kInfo, static_cast<uint64_t>(s.infoAt - segment.data)},
                     {mkv::kTracks, static_cast<uint64_t>(s.tracksAt - segment.data)},
                     {kCues, static_cast<uint64_t>(cuesAt - segment.data)}},
                    roomBytes);
    if (head.empty()) {
        result.error = FinishError::NoRoom;
        return result;
    }
    // What the SeekHead leaves of the room stays void.
    std::vector<uint8_t> filler;
    const uint64_t left = roomBytes - head.size();
    if (left > 0) {
        // One byte of ID, a size field of one byte (or eight for a large
        // room), the rest zeros.
        const int width = left - 2 <= ebml::MaxVintValue(1) ? 1 : 8;
        VectorSink voidSink;
        WriteElementId(&voidSink, kVoid);
        // The declared size leaves out the ID and the size field: 50 bytes left with width 1
        // declare 48, 200 left with width 8 declare 191. The resize then adds that many zeros.
        WriteVint(&voidSink, left - 1 - static_cast<uint64_t>(width), width);
        voidSink.data.resize(left, 0);
        filler = std::move(voidSink.data);
    }

    // The real duration: the latest block, and the frame it shows where its
    // track states one.
    double ticks = static_cast<double>(s.lastTime);
    for (auto [track, ns] : s.defaultDurations)
        if (track == s.lastTrack)
            ticks += static_cast<double>(ns) / static_cast<double>(s.timecodeScale);
    uint8_t duration[8];
    uint64_t bits = 0;
    std::memcpy(&bits, &ticks, sizeof bits);
    // EBML stores floats big-endian, so the highest byte goes first.
    for (int k = 0; k < 8; ++k) duration[k] = static_cast<uint8_t>(bits >> (56 - 8 * k));

    // The Segment's size: its content up to the end of the Cues.
    const uint64_t segmentSize = static_cast<uint64_t>(cuesAt - segment.data) + cues.data.size();
    // The size is replaced where it stands, so the field must already be 8 bytes wide; any other
    // width would shift everything behind it.
    if (segment.sizeLength != 8 || ebml::VintLength(segmentSize) > 8) {
        result.error = FinishError::NotOurs;
        return result;
    }
    uint8_t sizeField[8];
    // 0x01 marks an 8-byte size field, and the other seven bytes hold the value: 1000 becomes 01
    // 00 00 00 00 00 03 E8.
    sizeField[0] = 0x01;
    for (int k = 1; k < 8; ++k) sizeField[k] = static_cast<uint8_t>(segmentSize >> (8 * (7 - k)));

    // The order matters: truncating first drops the cut-off element, so the Cues become the file's
    // end. The Segment's size goes last, and since a failed step skips the rest, the size stays
    // unknown unless all earlier writes succeeded.
    if (ftruncate(file.Descriptor(), cuesAt) != 0 ||
        !WriteAt(file, cuesAt, cues.data.data(), cues.data.size()) ||
        !WriteAt(file, s.room.at, head.data(), head.size()) ||
        (!filler.empty() && !WriteAt(file, s.room.at + static_cast<int64_t>(head.size()),
                                     filler.data(), filler.size())) ||
        !WriteAt(file, s.durationAt, duration, sizeof duration) ||
        !WriteAt(file, segment.data - 8, sizeField, sizeof sizeField) || !file.Flush()) {
        result.error = FinishError::WriteFailed;
        // ftruncate works on the descriptor directly and reports through errno, so errno is used
        // when the handle has no error of its own.
        result.systemError = file.LastError() != 0 ? file.LastError() : errno;
        return result;
    }
    result.cues = static_cast<uint32_t>(s.cues.size());
    result.durationSeconds = ticks * static_cast<double>(s.timecodeScale) / 1e9;
    result.fileSize = cuesAt + static_cast<int64_t>(cues.data.size());
    return result;
}
