#include "gst/ZelvoraByteSrc.h"

#include <cmath>
#include <mutex>
#include <utility>

#include "gst/ElementError.h"
#include "gst/ZelvoraApi.h"

GST_DEBUG_CATEGORY_STATIC(zelvora_byte_src_debug);
#define GST_CAT_DEFAULT zelvora_byte_src_debug

namespace {

constexpr guint kDefaultBlockSize = 64 * 1024;  ///< bytes asked per read unless blocksize is set
constexpr double kNsPerSecond = 1e9;

}  // namespace

struct _ZelvoraByteSrc {
    GstBaseSrc parent;

    // Guarded by the object lock: written by configure and the seek preparation.
    ZelvoraByteSrcSettings* settings;
    std::optional<uint64_t>* pendingSeekNs;  ///< TIME target of the seek being prepared
    std::optional<uint64_t>* durationNs;     ///< also read by queries
    int bufferingPercent;                    ///< last percent posted, -1 before the first

    // The stream as unlock sees it: unlock may come from any thread, at any
    // time, so the handle is published and withdrawn under this lock, and
    // zelvora_cancel runs under it (never beside or after zelvora_close).
    std::mutex* cancelLock;
    zelvora_stream* stream;  ///< written under cancelLock, read freely by the streaming side
    bool flushing;           ///< between unlock and unlock_stop; under cancelLock

    // The streaming side's own (create, do_seek and stop run under the
    // stream lock or with the task stopped, so never beside each other).
    const ZelvoraApi* api;
    bool opened;
    bool network;
    bool atEnd;            ///< a seek went to or past the end: the next read is the end
    uint64_t bytesPushed;  ///< since the stream opened; never reset by seeks
    std::optional<double>* pendingOpenSeek;  ///< a time seek that came before the open
};

G_DEFINE_TYPE(ZelvoraByteSrc, zelvora_byte_src, GST_TYPE_BASE_SRC)

static GstStaticPadTemplate src_template = GST_STATIC_PAD_TEMPLATE(
    "src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS("video/x-matroska"));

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

static void post_error(ZelvoraByteSrc* self, const ElementError& error) {
    gst_element_post_message(GST_ELEMENT(self), ErrorMessage(GST_ELEMENT(self), error));
}

// Network streams report the stream's buffering: a player that waits for
// 100 % before playing gets its answer from the stream itself.
static void post_buffering(ZelvoraByteSrc* self) {
    if (!self->network) return;
    zelvora_stats_info stats{};
    stats.struct_size = sizeof stats;
    if (self->api->stats(self->stream, &stats) != 0) return;
    const int percent = static_cast<int>(std::min<uint32_t>(stats.buffering_percent, 100));
    GST_OBJECT_LOCK(self);
    bool changed = percent != self->bufferingPercent;
    self->bufferingPercent = percent;
    GST_OBJECT_UNLOCK(self);
    if (!changed) return;
    GstMessage* message = gst_message_new_buffering(GST_OBJECT(self), percent);
    gst_message_set_buffering_stats(message, GST_BUFFERING_STREAM, -1, -1, 0);
    gst_element_post_message(GST_ELEMENT(self), message);
}

// Withdraws the handle from unlock's reach, then closes it.
static void close_stream(ZelvoraByteSrc* self) {
    zelvora_stream* stream;
    {
        std::lock_guard<std::mutex> lock(*self->cancelLock);
        stream = std::exchange(self->stream, nullptr);
    }
    if (stream) self->api->close(stream);
    self->opened = false;
}

// Also re-arms a cancelled stream.
static bool seek_time(ZelvoraByteSrc* self, double seconds, int* status) {
    *status = self->api->seekTime(self->stream, seconds);
    if (*status != 0) return false;
    self->atEnd = false;
    return true;
}

static GstFlowReturn open_stream(ZelvoraByteSrc* self) {
    GST_OBJECT_LOCK(self);
    ZelvoraByteSrcSettings settings = *self->settings;
    GST_OBJECT_UNLOCK(self);
    if (settings.uri.empty()) {
        post_error(self, {GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_NOT_FOUND, kNoUriText,
                          "set the uri property", 0});
        return GST_FLOW_ERROR;
    }
    std::string why;
    const ZelvoraApi* api = LoadZelvoraApi(settings.library, &why);
    if (!api) {
        post_error(self, {GST_LIBRARY_ERROR, GST_LIBRARY_ERROR_INIT, kLibraryText, why, 0});
        return GST_FLOW_ERROR;
    }
    zelvora_stream* stream = api->create();
    if (!stream) {
        post_error(self, {GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_FAILED, kOpenFailedText,
                          api->strerror(ZELVORA_ERR_NOMEM), 0});
        return GST_FLOW_ERROR;
    }
    {
        std::lock_guard<std::mutex> lock(*self->cancelLock);
        self->api = api;
        self->stream = stream;
        // An unlock that came before the handle existed holds for its open.
        if (self->flushing) api->cancel(stream);
    }
    zelvora_options options{};
    options.struct_size = sizeof options;
    options.part_location = settings.partLocation;
    options.user = settings.user;
    const int status = api->open(stream, settings.uri.c_str(), &options);
    if (status == ZELVORA_ERR_CANCELED) {
        // Opened afresh by the next create.
        close_stream(self);
        return GST_FLOW_FLUSHING;
    }
    if (status != 0) {
        post_error(self, OpenError(*api, stream, status, settings.uri));
        close_stream(self);
        return GST_FLOW_ERROR;
    }
    self->opened = true;
    zelvora_stats_info stats{};
    stats.struct_size = sizeof stats;
    self->network = api->stats(stream, &stats) == 0 && stats.network;
    const double seconds = api->duration(stream);
    std::optional<uint64_t> duration;
    if (seconds > 0) duration = static_cast<uint64_t>(std::llround(seconds * kNsPerSecond));
    GST_OBJECT_LOCK(self);
    *self->durationNs = duration;
    GST_OBJECT_UNLOCK(self);
    GST_INFO_OBJECT(self, "opened %s (%s)", settings.uri.c_str(),
                    self->network ? "network" : "local");
    if (duration)
        gst_element_post_message(GST_ELEMENT(self),
                                 gst_message_new_duration_changed(GST_OBJECT(self)));
    post_buffering(self);
    if (std::optional<double> target = std::exchange(*self->pendingOpenSeek, std::nullopt)) {
        int seekStatus = 0;
        if (!seek_time(self, *target, &seekStatus) && seekStatus == ZELVORA_ERR_CANCELED)
            return GST_FLOW_FLUSHING;
    }
    return GST_FLOW_OK;
}

static gboolean zelvora_byte_src_start(GstBaseSrc* base) {
    auto* self = ZELVORA_BYTE_SRC(base);
    {
        std::lock_guard<std::mutex> lock(*self->cancelLock);
        self->flushing = false;
    }
    self->opened = false;
    self->network = false;
    self->atEnd = false;
    self->bytesPushed = 0;
    self->pendingOpenSeek->reset();
    GST_OBJECT_LOCK(self);
    self->bufferingPercent = -1;
    self->durationNs->reset();
    GST_OBJECT_UNLOCK(self);
    return TRUE;
}

static gboolean zelvora_byte_src_stop(GstBaseSrc* base) {
    auto* self = ZELVORA_BYTE_SRC(base);
    close_stream(self);
    GST_OBJECT_LOCK(self);
    self->durationNs->reset();
    GST_OBJECT_UNLOCK(self);
    return TRUE;
}

static gboolean zelvora_byte_src_unlock(GstBaseSrc* base) {
    auto* self = ZELVORA_BYTE_SRC(base);
    std::lock_guard<std::mutex> lock(*self->cancelLock);
    self->flushing = true;
    // The read, open or seek in progress returns cancelled; so does every
    // later read until a seek re-arms the stream.
    if (self->stream) self->api->cancel(self->stream);
    return TRUE;
}

static gboolean zelvora_byte_src_unlock_stop(GstBaseSrc* base) {
    auto* self = ZELVORA_BYTE_SRC(base);
    std::lock_guard<std::mutex> lock(*self->cancelLock);
    self->flushing = false;
    return TRUE;
}

// The stream ended with status after its last good byte: EOS goes out, and
// the error follows it to the sinks.
static GstFlowReturn end_with_loss(ZelvoraByteSrc* self, int status) {
    GstMessage* message =
        ErrorMessage(GST_ELEMENT(self), ReadError(*self->api, self->stream, status));
    GST_OBJECT_LOCK(self);
    auto* lossError = self->settings->lossError;
    void* user = self->settings->user;
    GST_OBJECT_UNLOCK(self);
    GST_DEBUG_OBJECT(self, "loss after %" G_GUINT64_FORMAT " bytes: %s", self->bytesPushed,
                     self->api->strerror(status));
    if (lossError)
        lossError(user, message);
    else
        gst_element_post_message(GST_ELEMENT(self), message);
    return GST_FLOW_EOS;
}

static GstFlowReturn zelvora_byte_src_create(GstBaseSrc* base, guint64, guint size,
                                             GstBuffer** out) {
    auto* self = ZELVORA_BYTE_SRC(base);
    if (!self->opened) {
        GstFlowReturn opened = open_stream(self);
        if (opened != GST_FLOW_OK) return opened;
    }
    if (self->atEnd) return GST_FLOW_EOS;
    // The block size bounds each read: the library asks its "NEXT" question
    // between reads, so smaller reads ask it closer to the part's end.
    const guint want = size ? size : kDefaultBlockSize;
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, want, nullptr);
    if (!buffer) return GST_FLOW_ERROR;
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_WRITE)) {
        gst_buffer_unref(buffer);
        return GST_FLOW_ERROR;
    }
    const int64_t n = self->api->read(self->stream, map.data, want);
    gst_buffer_unmap(buffer, &map);
    if (n <= 0) {
        gst_buffer_unref(buffer);
        if (n == 0) {
            GST_DEBUG_OBJECT(self, "end of the joined stream after %" G_GUINT64_FORMAT " bytes",
                             self->bytesPushed);
            return GST_FLOW_EOS;
        }
        // Cancelled by unlock: the task pauses, and the stream stays
        // cancelled until the seek that restarts the task re-arms it.
        if (n == ZELVORA_ERR_CANCELED) return GST_FLOW_FLUSHING;
        return end_with_loss(self, static_cast<int>(n));
    }
    gst_buffer_set_size(buffer, static_cast<gsize>(n));
    GST_BUFFER_OFFSET(buffer) = self->bytesPushed;
    self->bytesPushed += static_cast<uint64_t>(n);
    GST_BUFFER_OFFSET_END(buffer) = self->bytesPushed;
    post_buffering(self);
    *out = buffer;
    return GST_FLOW_OK;
}

static gboolean zelvora_byte_src_is_seekable(GstBaseSrc*) {
    // Seekable by time only: the query below keeps byte-range (pull) access off.
    return TRUE;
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
    const double seconds = static_cast<double>(*target) / kNsPerSecond;
    if (!self->opened) {
        // The open comes with the first create; the seek follows it there.
        *self->pendingOpenSeek = seconds;
        self->atEnd = false;
        return TRUE;
    }
    int status = 0;
    const bool moved = seek_time(self, seconds, &status);
    GST_DEBUG_OBJECT(self, "time seek to %" GST_TIME_FORMAT ": %s", GST_TIME_ARGS(*target),
                     self->api->strerror(status));
    if (moved) return TRUE;
    // A cancel (the element is stopping, or another flush came) is no failure to report.
    if (status != ZELVORA_ERR_CANCELED) {
        GST_ELEMENT_WARNING(self, RESOURCE, SEEK,
                            ("Cannot seek to %" GST_TIME_FORMAT ".", GST_TIME_ARGS(*target)),
                            ("%s", self->api->strerror(status)));
    }
    return FALSE;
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

static void zelvora_byte_src_finalize(GObject* object) {
    auto* self = ZELVORA_BYTE_SRC(object);
    close_stream(self);
    delete self->settings;
    delete self->pendingSeekNs;
    delete self->durationNs;
    delete self->cancelLock;
    delete self->pendingOpenSeek;
    G_OBJECT_CLASS(zelvora_byte_src_parent_class)->finalize(object);
}

static void zelvora_byte_src_init(ZelvoraByteSrc* self) {
    self->settings = new ZelvoraByteSrcSettings;
    self->pendingSeekNs = new std::optional<uint64_t>;
    self->durationNs = new std::optional<uint64_t>;
    self->bufferingPercent = -1;
    self->cancelLock = new std::mutex;
    self->stream = nullptr;
    self->flushing = false;
    self->api = nullptr;
    self->opened = false;
    self->network = false;
    self->atEnd = false;
    self->bytesPushed = 0;
    self->pendingOpenSeek = new std::optional<double>;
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
    base->unlock_stop = zelvora_byte_src_unlock_stop;
}
