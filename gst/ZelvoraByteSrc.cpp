#include "gst/ZelvoraByteSrc.h"

#include <mutex>

#include "gst/HostLibrary.h"
#include "gst/ZelvoraStream.h"

GST_DEBUG_CATEGORY_STATIC(zelvora_byte_src_debug);
#define GST_CAT_DEFAULT zelvora_byte_src_debug

namespace {

constexpr guint kDefaultBlockSize = 64 * 1024;  ///< bytes asked per read unless blocksize is set
constexpr uint64_t kNsPer100Ns = 100;
constexpr char kLibraryEnv[] = "ZELVORA_LIBRARY";
constexpr char kLibraryFile[] = "libzelvora.so";

}  // namespace

struct _ZelvoraByteSrc {
    GstBaseSrc parent;

    // Guarded by the object lock: written by configure and the seek preparation.
    ZelvoraByteSrcSettings* settings;
    std::optional<uint64_t>* pendingSeekNs;  ///< TIME target of the seek being prepared

    // Owned by the streaming thread between start and stop (the seek runs
    // with the stream lock held, so never beside a read).
    ComPtr<IMFByteStream>* stream;
    ComPtr<IMFByteStreamTimeSeek>* timeSeek;
    std::optional<uint64_t>* durationNs;
    bool network;
    bool afterSeek;         ///< nothing read since the last time seek
    bool atEnd;             ///< a seek went to or past the end: the next read is the end
    uint64_t bytesPushed;   ///< bytes pushed since the stream opened; never reset by seeks
    int bufferingPercent;   ///< last percent posted, -1 before the first
};

G_DEFINE_TYPE(ZelvoraByteSrc, zelvora_byte_src, GST_TYPE_BASE_SRC)

static GstStaticPadTemplate src_template =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS,
                            GST_STATIC_CAPS("video/x-matroska"));

void zelvora_byte_src_configure(ZelvoraByteSrc* self, const ZelvoraByteSrcSettings& settings) {
    GST_OBJECT_LOCK(self);
    *self->settings = settings;
    GST_OBJECT_UNLOCK(self);
}

std::optional<uint64_t> zelvora_byte_src_duration(ZelvoraByteSrc* self) {
    GST_OBJECT_LOCK(self);
    std::optional<uint64_t> d = *self->durationNs;
    GST_OBJECT_UNLOCK(self);
    return d;
}

// Network streams report their download progress as buffering: a player that
// waits for 100 % before playing gets its answer from the stream itself.
static void post_buffering(ZelvoraByteSrc* self) {
    if (!self->network) return;
    std::optional<int> percent = StreamDownloadPercent(self->stream->Get());
    GST_OBJECT_LOCK(self);
    bool changed = percent && *percent != self->bufferingPercent;
    if (changed) self->bufferingPercent = *percent;
    GST_OBJECT_UNLOCK(self);
    if (!changed) return;
    GstMessage* message = gst_message_new_buffering(GST_OBJECT(self), *percent);
    gst_message_set_buffering_stats(message, GST_BUFFERING_STREAM, -1, -1, 0);
    gst_element_post_message(GST_ELEMENT(self), message);
}

static gboolean zelvora_byte_src_start(GstBaseSrc* base) {
    auto* self = ZELVORA_BYTE_SRC(base);
    GST_OBJECT_LOCK(self);
    ZelvoraByteSrcSettings settings = *self->settings;
    GST_OBJECT_UNLOCK(self);
    if (settings.uri.empty()) {
        GST_ELEMENT_ERROR(self, RESOURCE, NOT_FOUND, ("No plist:// URI set."), (nullptr));
        return FALSE;
    }
    std::string error;
    void* library = LoadHostLibrary(settings.library, kLibraryEnv, kLibraryFile, &error);
    if (!library) {
        GST_ELEMENT_ERROR(self, LIBRARY, INIT, ("%s", error.c_str()), (nullptr));
        return FALSE;
    }
    OpenedStream opened = OpenZelvoraUrl(library, settings.uri, settings.callback);
    switch (opened.failure) {
        case OpenFailure::None:
            break;
        case OpenFailure::BadUrl:
        case OpenFailure::NoPlaylist:
            GST_ELEMENT_ERROR(self, RESOURCE, NOT_FOUND, ("%s", opened.error.c_str()), (nullptr));
            return FALSE;
        case OpenFailure::Library:
            GST_ELEMENT_ERROR(self, LIBRARY, INIT, ("%s", opened.error.c_str()), (nullptr));
            return FALSE;
        case OpenFailure::Refused:
            GST_ELEMENT_ERROR(self, RESOURCE, OPEN_READ, ("%s", opened.error.c_str()), (nullptr));
            return FALSE;
    }
    ComPtr<IMFByteStreamTimeSeek> timeSeek;
    opened.stream.As(IID_IMFByteStreamTimeSeek, &timeSeek);
    std::optional<uint64_t> duration = StreamDurationNs(opened.stream.Get());
    GST_OBJECT_LOCK(self);
    *self->stream = opened.stream;
    *self->timeSeek = timeSeek;
    *self->durationNs = duration;
    GST_OBJECT_UNLOCK(self);
    self->network = StreamIsNetwork(opened.stream.Get());
    self->afterSeek = false;
    self->atEnd = false;
    self->bytesPushed = 0;
    self->bufferingPercent = -1;
    GST_INFO_OBJECT(self, "opened %s (%s)", settings.uri.c_str(),
                    self->network ? "network" : "local");
    post_buffering(self);
    return TRUE;
}

static gboolean zelvora_byte_src_stop(GstBaseSrc* base) {
    auto* self = ZELVORA_BYTE_SRC(base);
    ComPtr<IMFByteStream> stream;
    GST_OBJECT_LOCK(self);
    stream = std::move(*self->stream);
    self->timeSeek->Reset();
    self->durationNs->reset();
    GST_OBJECT_UNLOCK(self);
    if (stream) stream->Close();
    return TRUE;
}

static gboolean zelvora_byte_src_is_seekable(GstBaseSrc*) {
    // Seekable by time only: the query below keeps byte-range (pull) access off.
    return TRUE;
}

static GstFlowReturn zelvora_byte_src_create(GstBaseSrc* base, guint64, guint size,
                                             GstBuffer** out) {
    auto* self = ZELVORA_BYTE_SRC(base);
    IMFByteStream* stream = self->stream->Get();
    if (!stream) return GST_FLOW_FLUSHING;
    if (self->atEnd) return GST_FLOW_EOS;
    // The block size bounds each read: the library asks its "NEXT" question
    // between reads, so smaller reads ask it closer to the part's end.
    const ULONG want = size ? size : kDefaultBlockSize;
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, want, nullptr);
    if (!buffer) return GST_FLOW_ERROR;
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_WRITE)) {
        gst_buffer_unref(buffer);
        return GST_FLOW_ERROR;
    }
    ULONG n = 0;
    HRESULT hr = stream->Read(map.data, want, &n);
    gst_buffer_unmap(buffer, &map);
    if (FAILED(hr)) {
        gst_buffer_unref(buffer);
        std::string why = ReadFailureText(stream, hr);
        GST_ELEMENT_ERROR(self, RESOURCE, READ, ("%s", why.c_str()), (nullptr));
        return GST_FLOW_ERROR;
    }
    if (n == 0) {
        gst_buffer_unref(buffer);
        BOOL ended = FALSE;
        stream->IsEndOfStream(&ended);
        // A network time seek runs on its own and shows its failure as an
        // empty read that is no end of stream.
        if (!ended && self->afterSeek) {
            GST_ELEMENT_ERROR(self, RESOURCE, SEEK, ("The time seek failed: no data after it."),
                              (nullptr));
            return GST_FLOW_ERROR;
        }
        GST_DEBUG_OBJECT(self, "end of the joined stream after %" G_GUINT64_FORMAT " bytes",
                         self->bytesPushed);
        return GST_FLOW_EOS;
    }
    self->afterSeek = false;
    gst_buffer_set_size(buffer, n);
    GST_BUFFER_OFFSET(buffer) = self->bytesPushed;
    self->bytesPushed += n;
    GST_BUFFER_OFFSET_END(buffer) = self->bytesPushed;
    post_buffering(self);
    *out = buffer;
    return GST_FLOW_OK;
}

static gboolean zelvora_byte_src_prepare_seek_segment(GstBaseSrc* base, GstEvent* seek,
                                                      GstSegment* segment) {
    auto* self = ZELVORA_BYTE_SRC(base);
    GstFormat format;
    GstSeekType startType, stopType;
    gint64 start, stop;
    gst_event_parse_seek(seek, nullptr, &format, nullptr, &startType, &start, &stopType, &stop);
    if (format != GST_FORMAT_TIME || startType != GST_SEEK_TYPE_SET || start < 0) {
        GST_DEBUG_OBJECT(self, "only absolute TIME seeks reposition the joined stream");
        return FALSE;
    }
    GST_OBJECT_LOCK(self);
    *self->pendingSeekNs = static_cast<uint64_t>(start);
    GST_OBJECT_UNLOCK(self);
    // The bytes go on from where they are; do_seek sets the offset.
    segment->format = GST_FORMAT_BYTES;
    return TRUE;
}

static gboolean zelvora_byte_src_do_seek(GstBaseSrc* base, GstSegment* segment) {
    auto* self = ZELVORA_BYTE_SRC(base);
    GST_OBJECT_LOCK(self);
    std::optional<uint64_t> target = std::exchange(*self->pendingSeekNs, std::nullopt);
    std::optional<uint64_t> duration = *self->durationNs;
    GST_OBJECT_UNLOCK(self);
    if (!target) {
        // The start of streaming, or a byte seek: only "stay where you are" works.
        return segment->start == self->bytesPushed ||
               (segment->start == 0 && self->bytesPushed == 0);
    }
    segment->start = segment->position = segment->time = self->bytesPushed;
    segment->stop = -1;
    if (duration && *target >= *duration) {
        GST_DEBUG_OBJECT(self, "seek to the end");
        self->atEnd = true;
        return TRUE;
    }
    IMFByteStreamTimeSeek* timeSeek = self->timeSeek->Get();
    if (!timeSeek) return FALSE;
    HRESULT hr = timeSeek->TimeSeek(*target / kNsPer100Ns);
    GST_DEBUG_OBJECT(self, "time seek to %" GST_TIME_FORMAT ": %s", GST_TIME_ARGS(*target),
                     HresultText(hr).c_str());
    if (FAILED(hr)) {
        GST_ELEMENT_WARNING(self, RESOURCE, SEEK,
                            ("Cannot seek to %" GST_TIME_FORMAT ".", GST_TIME_ARGS(*target)),
                            ("TimeSeek: %s", HresultText(hr).c_str()));
        return FALSE;
    }
    self->atEnd = false;
    self->afterSeek = true;
    return TRUE;
}

static gboolean zelvora_byte_src_query(GstBaseSrc* base, GstQuery* query) {
    auto* self = ZELVORA_BYTE_SRC(base);
    switch (GST_QUERY_TYPE(query)) {
        case GST_QUERY_SCHEDULING:
            // Push only, and not seekable in bytes: a demuxer must never try
            // random access on a stream that can only be repositioned by time.
            gst_query_set_scheduling(query, GST_SCHEDULING_FLAG_SEQUENTIAL, 1, -1, 0);
            gst_query_add_scheduling_mode(query, GST_PAD_MODE_PUSH);
            return TRUE;
        case GST_QUERY_SEEKING: {
            GstFormat format;
            gst_query_parse_seeking(query, &format, nullptr, nullptr, nullptr);
            std::optional<uint64_t> duration = zelvora_byte_src_duration(self);
            if (format == GST_FORMAT_TIME) {
                gst_query_set_seeking(query, format, TRUE, 0,
                                      duration ? static_cast<gint64>(*duration) : -1);
            } else {
                gst_query_set_seeking(query, format, FALSE, -1, -1);
            }
            return TRUE;
        }
        case GST_QUERY_DURATION: {
            GstFormat format;
            gst_query_parse_duration(query, &format, nullptr);
            std::optional<uint64_t> duration = zelvora_byte_src_duration(self);
            if (format != GST_FORMAT_TIME || !duration) break;
            gst_query_set_duration(query, format, static_cast<gint64>(*duration));
            return TRUE;
        }
        case GST_QUERY_BUFFERING: {
            GST_OBJECT_LOCK(self);
            int percent = self->bufferingPercent < 0 ? 100 : self->bufferingPercent;
            GST_OBJECT_UNLOCK(self);
            gst_query_set_buffering_percent(query, percent < 100, percent);
            gst_query_set_buffering_stats(query, GST_BUFFERING_STREAM, -1, -1, 0);
            return TRUE;
        }
        default:
            break;
    }
    return GST_BASE_SRC_CLASS(zelvora_byte_src_parent_class)->query(base, query);
}

static gboolean zelvora_byte_src_unlock(GstBaseSrc*) {
    // A read in progress cannot be interrupted; it ends on its own (the
    // library bounds network waits by its timeouts).
    return TRUE;
}

static void zelvora_byte_src_finalize(GObject* object) {
    auto* self = ZELVORA_BYTE_SRC(object);
    delete self->settings;
    delete self->pendingSeekNs;
    delete self->stream;
    delete self->timeSeek;
    delete self->durationNs;
    G_OBJECT_CLASS(zelvora_byte_src_parent_class)->finalize(object);
}

static void zelvora_byte_src_init(ZelvoraByteSrc* self) {
    self->settings = new ZelvoraByteSrcSettings;
    self->pendingSeekNs = new std::optional<uint64_t>;
    self->stream = new ComPtr<IMFByteStream>;
    self->timeSeek = new ComPtr<IMFByteStreamTimeSeek>;
    self->durationNs = new std::optional<uint64_t>;
    self->network = false;
    self->afterSeek = false;
    self->atEnd = false;
    self->bytesPushed = 0;
    self->bufferingPercent = -1;
    gst_base_src_set_format(GST_BASE_SRC(self), GST_FORMAT_BYTES);
    gst_base_src_set_blocksize(GST_BASE_SRC(self), kDefaultBlockSize);
}

static void zelvora_byte_src_class_init(ZelvoraByteSrcClass* klass) {
    GST_DEBUG_CATEGORY_INIT(zelvora_byte_src_debug, "zelvorabytesrc", 0,
                            "joined byte stream of zelvorasrc");
    G_OBJECT_CLASS(klass)->finalize = zelvora_byte_src_finalize;
    auto* element = GST_ELEMENT_CLASS(klass);
    gst_element_class_add_static_pad_template(element, &src_template);
    gst_element_class_set_static_metadata(element, "Joined playlist byte stream", "Source",
                                          "The joined Matroska bytes of a plist:// playlist",
                                          "Zelvora");
    auto* base = GST_BASE_SRC_CLASS(klass);
    base->start = zelvora_byte_src_start;
    base->stop = zelvora_byte_src_stop;
    base->is_seekable = zelvora_byte_src_is_seekable;
    base->create = zelvora_byte_src_create;
    base->prepare_seek_segment = zelvora_byte_src_prepare_seek_segment;
    base->do_seek = zelvora_byte_src_do_seek;
    base->query = zelvora_byte_src_query;
    base->unlock = zelvora_byte_src_unlock;
}
