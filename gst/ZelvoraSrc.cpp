/*
 * Wraps the joined byte source, matroskademux and a multiqueue in one bin whose source pads appear
 * as the demuxer finds streams. Data runs from the byte source through the demuxer and the queue
 * to ghost pads. Seeks take the opposite way and skip the demuxer: a seek on a ghost pad or on the
 * element is checked, recorded and sent straight to the byte source, and a probe on the demuxer's
 * pads then corrects the segment that comes back. The seek record and the delayed loss error are
 * shared between application, streaming and seeking threads under seekMutex, while the property
 * strings are under the object lock. Settings reach the byte source on the way from NULL to READY,
 * before it can start.
 */
#include "gst/ZelvoraSrc.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gst/EosWatch.h"
#include "gst/ZelvoraByteSrc.h"
#include "tools/common/CommandRunner.h"

GST_DEBUG_CATEGORY_STATIC(zelvora_src_debug);
#define GST_CAT_DEFAULT zelvora_src_debug

namespace {

constexpr guint kDefaultCommandTimeout = 10;  ///< seconds a part-url command may run
constexpr char kScheme[] = "plist";

// GObject property ids start at 1, so PROP_0 only takes up the zero.
enum {
    PROP_0,
    PROP_URI,
    PROP_LIBRARY,
    PROP_PART_URL_COMMAND,
    PROP_PART_URL_TIMEOUT,
};

enum { SIGNAL_PART_URL, SIGNAL_LAST };
// Filled by class_init, before an instance can emit.
guint gSignals[SIGNAL_LAST];

// The seek whose segments are still to come out of the demuxer.
struct SeekInProgress {
    // The invalid number means that no seek is recorded. Real events never carry it, so a flush
    // cannot match an empty record.
    guint32 seqnum = GST_SEQNUM_INVALID;
    guint64 target = 0;    ///< ns on the joined timeline
    bool keyUnit = false;  ///< the segment starts at the keyframe, not at target
};

// Marks a demuxer pad between a seek's flush and the segment that follows it.
const char kAwaitingSegment[] = "zelvora-awaiting-segment";

}  // namespace

// GObject hands out this memory zeroed and runs no C++ constructors, so the C++ members are
// pointers that init creates and finalize deletes. The three child pointers are borrowed: the bin
// holds the references once they are added.
struct _ZelvoraSrc {
    GstBin parent;

    GstElement* bytes;  ///< the ZelvoraByteSrc child
    GstElement* demux;  ///< matroskademux, or null when it is missing
    GstElement* queue;  ///< multiqueue between the demuxer and the bin's pads

    // Properties, guarded by the object lock.
    gchar* uri;
    gchar* library;
    gchar* command;
    guint commandTimeout;

    std::mutex* seekMutex;  ///< guards seek, lastSeqnum and eosWatch
    SeekInProgress* seek;
    guint32 lastSeqnum;  ///< the last seek handled: each demuxed pad passes it up once
    // What repeats of the seek lastSeqnum get as their answer. It is under seekMutex too.
    gboolean lastResult;
    std::shared_ptr<EosWatch>* eosWatch;  ///< a loss's error waiting for EOS at the sinks
};

static void zelvora_src_uri_handler_init(gpointer iface, gpointer data);

G_DEFINE_TYPE_WITH_CODE(ZelvoraSrc, zelvora_src, GST_TYPE_BIN,
                        G_IMPLEMENT_INTERFACE(GST_TYPE_URI_HANDLER, zelvora_src_uri_handler_init))

static GstStaticPadTemplate src_template =
    GST_STATIC_PAD_TEMPLATE("src_%u", GST_PAD_SRC, GST_PAD_SOMETIMES, GST_STATIC_CAPS_ANY);

// Answers a part-location question of the library for the element in
// user: the part-url signal first, then the command. On a library thread.
static int zelvora_src_answer_part_url(void* user, const zelvora_part_question* question,
                                       char* location, size_t size) {
    auto* self = ZELVORA_SRC(user);
    // The question's strings may be null. They become plain text here because they go into
    // std::string arguments and %s formats below.
    const char* reason = question->reason ? question->reason : "?";
    const char* tag = question->tag ? question->tag : "";
    const char* current = question->location ? question->location : "";
    const auto partIndex = static_cast<gint>(question->part_index);
    gchar* given = nullptr;
    // The accumulator stops at the first handler, whatever it returns. A null from it leads on to
    // the command, while an empty string counts as an answer: the command is skipped and the
    // location stays.
    g_signal_emit(self, gSignals[SIGNAL_PART_URL], 0, tag, reason, partIndex, question->part_count,
                  current, &given);
    std::string answer;
    if (given) {
        answer = given;
        g_free(given);
    } else {
        // Copied under the lock and used after it. The command may run for the whole timeout, and
        // holding the object lock that long would block property access and the pipeline.
        GST_OBJECT_LOCK(self);
        std::string program = self->command ? self->command : "";
        int timeoutMs = static_cast<int>(self->commandTimeout) * 1000;
        GST_OBJECT_UNLOCK(self);
        if (program.empty()) return 0;
        // The order is part of the command's interface: tag, reason, index, count, current
        // location. A question for the third of five parts passes "2" and "5".
        std::vector<std::string> args = {tag, reason, std::to_string(partIndex),
                                         std::to_string(question->part_count), current};
        CommandOutcome outcome =
            RunForFirstLine(program, args, timeoutMs, kMaxAnswerBytes, &answer);
        // The three outcomes tested from here on end as a warning and a 0, which keeps the current
        // location, so a broken command does not by itself raise an element error.
        if (outcome == CommandOutcome::TooLong) {
            GST_ELEMENT_WARNING(
                self, RESOURCE, FAILED,
                ("The part-url command answered with a line that is too long."),
                ("%s for part %d: more than %zu bytes", reason, partIndex, kMaxAnswerBytes));
            return 0;
        }
        if (outcome == CommandOutcome::TimedOut) {
            GST_ELEMENT_WARNING(
                self, RESOURCE, FAILED, ("The part-url command did not answer in time."),
                ("%s for part %d: killed after %d ms", reason, partIndex, timeoutMs));
            return 0;
        }
        if (outcome == CommandOutcome::Failed) {
            GST_ELEMENT_WARNING(self, RESOURCE, FAILED, ("The part-url command failed."),
                                ("%s for part %d", reason, partIndex));
            return 0;
        }
    }
    GST_INFO_OBJECT(self, "%s for part %d of %u: %s", reason, partIndex, question->part_count,
                    answer.empty() ? "unchanged" : "new location");
    // An empty answer, from the handler or the command, means "no change".
    if (answer.empty()) return 0;
    // size counts the terminating null. With a buffer of 100 bytes a location of 99 characters
    // fits and one of 100 is refused; cutting it short would give a different location.
    if (answer.size() >= size) {
        GST_ELEMENT_WARNING(
            self, RESOURCE, FAILED,
            ("The part-url handler answered with a location that is too long."),
            ("%s for part %d: %zu bytes, at most %zu", reason, partIndex, answer.size(), size - 1));
        return 0;
    }
    // The extra byte is the terminating null, for which the check above left room.
    std::memcpy(location, answer.c_str(), answer.size() + 1);
    return 1;
}

// --- a loss's error ----------------------------------------------------------

static void zelvora_src_cancel_loss_error(ZelvoraSrc* self) {
    // The watch is moved out under the lock, which leaves the member empty, and is cancelled after
    // the lock is released, so the cancellation never runs with seekMutex held. When no loss is
    // waiting, watch is null and is passed on as it is.
    std::shared_ptr<EosWatch> watch;
    {
        std::lock_guard<std::mutex> lock(*self->seekMutex);
        watch = std::move(*self->eosWatch);
    }
    CancelEosWatch(watch);
}

// The byte stream lost data after its last good byte and is about to push
// EOS: its error waits until that EOS has reached every sink the element
// feeds, so that every good frame plays first. On the streaming thread.
static void zelvora_src_loss_error(void* user, GstMessage* message) {
    auto* self = ZELVORA_SRC(user);
    // The source pads are gathered with a reference of their own, since the iterator's value lets
    // go of its pad at each reset and the list must stay valid until WatchEos has returned.
    std::vector<GstPad*> pads;
    GstIterator* it = gst_element_iterate_src_pads(GST_ELEMENT(self));
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        pads.push_back(GST_PAD(gst_object_ref(g_value_get_object(&item))));
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    // An older watch goes first, so that at most one loss error is waiting when the new one is
    // stored.
    zelvora_src_cancel_loss_error(self);
    // Called before seekMutex is taken, which is needed just to store the result. The message goes
    // along with the call, as this function was given ownership of it.
    std::shared_ptr<EosWatch> watch = WatchEos(pads, self->bytes, message);
    for (GstPad* pad : pads) gst_object_unref(pad);
    std::lock_guard<std::mutex> lock(*self->seekMutex);
    *self->eosWatch = std::move(watch);
}

// --- seeking ---------------------------------------------------------------

static gboolean zelvora_src_handle_seek(ZelvoraSrc* self, GstEvent* event) {
    // Consumes event on every path: it is either released here or handed to gst_pad_send_event,
    // which takes the reference. Callers must not touch it afterwards.
    gdouble rate;
    GstFormat format;
    GstSeekFlags flags;
    GstSeekType startType, stopType;
    gint64 start, stop;
    gst_event_parse_seek(event, &rate, &format, &flags, &startType, &start, &stopType, &stop);
    // Read now, because the event is gone by the time a failed send has to be matched to its
    // record.
    guint32 seqnum = gst_event_get_seqnum(event);

    // Accepted, for example: TIME, rate 1.0, flushing, start set to 90 s, stop untouched or set to
    // -1. Rate 2.0, a stop at 120 s, a segment seek or a start relative to the end is refused. The
    // flush is a must because it is what restarts the byte stream after unlock has cancelled it.
    bool valid = format == GST_FORMAT_TIME && rate == 1.0 && (flags & GST_SEEK_FLAG_FLUSH) &&
                 !(flags & GST_SEEK_FLAG_SEGMENT) && startType == GST_SEEK_TYPE_SET && start >= 0 &&
                 (stopType == GST_SEEK_TYPE_NONE || (stopType == GST_SEEK_TYPE_SET && stop == -1));
    {
        // Test and record happen under one lock, so two branches delivering the same seek at the
        // same time cannot both send it on.
        std::lock_guard<std::mutex> lock(*self->seekMutex);
        if (seqnum == self->lastSeqnum) {
            // The same seek coming up another demuxed stream's branch.
            gst_event_unref(event);
            return self->lastResult;
        }
        // Refused seeks are remembered too, so their repeats get the same FALSE. For a valid one
        // the result is TRUE until the send below fails, and a repeat arriving during the send is
        // answered with that.
        self->lastSeqnum = seqnum;
        self->lastResult = valid;
        // The record must be in place before the event is sent: the flush and perhaps the new
        // segment reach the probe while the send is still running.
        if (valid) {
            *self->seek = SeekInProgress{seqnum, static_cast<guint64>(start),
                                         (flags & GST_SEEK_FLAG_KEY_UNIT) != 0};
        }
    }
    if (!valid) {
        GST_DEBUG_OBJECT(
            self, "refused %" GST_PTR_FORMAT ": only flushing TIME seeks to a start at normal rate",
            event);
        gst_event_unref(event);
        return FALSE;
    }
    GST_DEBUG_OBJECT(self, "seek to %" GST_TIME_FORMAT "%s", GST_TIME_ARGS(start),
                     (flags & GST_SEEK_FLAG_KEY_UNIT) ? " (key unit)" : "");
    // The stream restarts: a loss met before the seek is met again if it lies ahead.
    zelvora_src_cancel_loss_error(self);
    // Sent without the seek lock: the flush it causes passes the demuxer
    // probe on this same thread.
    GstPad* pad = gst_element_get_static_pad(self->bytes, "src");
    // The byte source does the seek within this call: it flushes downstream, repositions the
    // stream and restarts its task. The demuxer never sees the seek event itself, only the flush
    // and the data after it.
    gboolean ok = gst_pad_send_event(pad, event);
    gst_object_unref(pad);
    if (!ok) {
        // Another seek may have been recorded while this one was being sent. Comparing the numbers
        // keeps this failure from spoiling the newer seek's result or wiping its target.
        std::lock_guard<std::mutex> lock(*self->seekMutex);
        if (self->lastSeqnum == seqnum) self->lastResult = FALSE;
        if (self->seek->seqnum == seqnum) *self->seek = SeekInProgress{};
    }
    return ok;
}

// After a seek, the demuxer starts its segment at the first block it finds,
// the keyframe at or before the target. An accurate seek wants the target
// itself as the start, so that decoders drop what lies before it.
static GstPadProbeReturn zelvora_src_demux_event_probe(GstPad* pad, GstPadProbeInfo* info,
                                                       gpointer data) {
    auto* self = ZELVORA_SRC(data);
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    // A flush marks the pad only if it carries the number of the recorded seek. Other flushes
    // leave their segments untouched. The mark sits on the pad because every demuxed stream gets
    // its own segment.
    if (GST_EVENT_TYPE(event) == GST_EVENT_FLUSH_STOP) {
        std::lock_guard<std::mutex> lock(*self->seekMutex);
        if (gst_event_get_seqnum(event) == self->seek->seqnum)
            g_object_set_data(G_OBJECT(pad), kAwaitingSegment, GINT_TO_POINTER(1));
        return GST_PAD_PROBE_OK;
    }
    if (GST_EVENT_TYPE(event) != GST_EVENT_SEGMENT ||
        !g_object_get_data(G_OBJECT(pad), kAwaitingSegment)) {
        return GST_PAD_PROBE_OK;
    }
    // Cleared at once, so a later segment on this pad passes unchanged until the next matching
    // flush.
    g_object_set_data(G_OBJECT(pad), kAwaitingSegment, nullptr);
    // A copy, so that the lock is not held while events are built.
    SeekInProgress seek;
    {
        std::lock_guard<std::mutex> lock(*self->seekMutex);
        seek = *self->seek;
    }
    const GstSegment* given;
    gst_event_parse_segment(event, &given);
    if (given->format != GST_FORMAT_TIME) return GST_PAD_PROBE_OK;
    GstSegment segment;
    // given points into the event, so its contents are copied before the event is released below.
    // The copy also carries over the fields that are not adjusted, such as stop and base.
    gst_segment_copy_into(given, &segment);
    // Target 60 s with the keyframe at 58 s: an accurate seek moves the start from 58 s to 60 s
    // and decoders drop the two seconds between, while a key-unit seek stays at 58 s. A segment
    // that already starts at or after the target is left as it is.
    if (!seek.keyUnit && seek.target > segment.start) {
        // Start and stream time move together, so a buffer's timestamp still reads as its place on
        // the joined timeline.
        segment.start = segment.time = segment.position = seek.target;
    }
    GstEvent* replaced = gst_event_new_segment(&segment);
    // The new event would otherwise get a fresh number, and elements downstream could not tie the
    // segment to the seek.
    gst_event_set_seqnum(replaced, seek.seqnum);
    GST_DEBUG_OBJECT(self, "segment after the seek: %" GST_SEGMENT_FORMAT, &segment);
    // The probe swaps one reference for another: the old event is released here, and the pad goes
    // on with the new one from the probe info and owns it.
    gst_event_unref(event);
    GST_PAD_PROBE_INFO_DATA(info) = replaced;
    return GST_PAD_PROBE_OK;
}

// --- queries ---------------------------------------------------------------

// Answers what the joined stream knows better than the demuxer: its duration
// from the playlist and that it seeks by time. False leaves the query open.
static gboolean zelvora_src_answer_query(ZelvoraSrc* self, GstQuery* query) {
    // Empty until the byte source has opened the stream, and when the library gives no positive
    // duration.
    std::optional<uint64_t> duration = zelvora_byte_src_duration(ZELVORA_BYTE_SRC(self->bytes));
    switch (GST_QUERY_TYPE(query)) {
        case GST_QUERY_DURATION: {
            GstFormat format;
            gst_query_parse_duration(query, &format, nullptr);
            // Without a duration the query stays open, and the callers can still ask the demuxer.
            if (format != GST_FORMAT_TIME || !duration) return FALSE;
            gst_query_set_duration(query, format, static_cast<gint64>(*duration));
            return TRUE;
        }
        case GST_QUERY_SEEKING: {
            GstFormat format;
            gst_query_parse_seeking(query, &format, nullptr, nullptr, nullptr);
            if (format != GST_FORMAT_TIME) return FALSE;
            // Seekable even before the duration is known, with -1 as an open end. A 90 s playlist
            // reports 0 to 90000000000.
            gst_query_set_seeking(query, format, TRUE, 0,
                                  duration ? static_cast<gint64>(*duration) : -1);
            return TRUE;
        }
        case GST_QUERY_BUFFERING:
            // The network stream and its fill level are known to the byte source, not to the
            // demuxer.
            return gst_element_query(self->bytes, query);
        default:
            return FALSE;
    }
}

// Query function of the ghost pads. What is not answered here takes the pad's default route to the
// queue and the demuxer.
static gboolean zelvora_src_pad_query(GstPad* pad, GstObject* parent, GstQuery* query) {
    auto* self = ZELVORA_SRC(parent);
    if (zelvora_src_answer_query(self, query)) return TRUE;
    return gst_pad_query_default(pad, parent, query);
}

static gboolean zelvora_src_pad_event(GstPad* pad, GstObject* parent, GstEvent* event) {
    // Seeks are caught here so that they do not travel up through the queue to the demuxer, which
    // would handle them by its own rules.
    if (GST_EVENT_TYPE(event) == GST_EVENT_SEEK)
        return zelvora_src_handle_seek(ZELVORA_SRC(parent), event);
    return gst_pad_event_default(pad, parent, event);
}

static gboolean zelvora_src_query(GstElement* element, GstQuery* query) {
    auto* self = ZELVORA_SRC(element);
    if (zelvora_src_answer_query(self, query)) return TRUE;
    // Position and the rest: what the demuxer has pushed.
    if (self->demux && gst_element_query(self->demux, query)) return TRUE;
    return GST_ELEMENT_CLASS(zelvora_src_parent_class)->query(element, query);
}

// A seek sent to the element takes the same path as one from a pad, so it works without choosing a
// pad.
static gboolean zelvora_src_send_event(GstElement* element, GstEvent* event) {
    if (GST_EVENT_TYPE(event) == GST_EVENT_SEEK)
        return zelvora_src_handle_seek(ZELVORA_SRC(element), event);
    return GST_ELEMENT_CLASS(zelvora_src_parent_class)->send_event(element, event);
}

// --- the demuxer's pads ------------------------------------------------------

// Each demuxed stream goes out through a multiqueue: one streaming thread
// feeds every stream, and a player that holds one pad until all are ready
// (as uridecodebin does) must not stop the others.
static void zelvora_src_pad_added(GstElement*, GstPad* pad, gpointer data) {
    auto* self = ZELVORA_SRC(data);
    GstElement* element = GST_ELEMENT(self);
    GstPad* queueSink = gst_element_request_pad_simple(self->queue, "sink_%u");
    // The link is tried only if there is a queue pad. On failure the requested pad is given back
    // to the queue first, then the reference from the request is dropped.
    if (!queueSink || gst_pad_link(pad, queueSink) != GST_PAD_LINK_OK) {
        GST_ELEMENT_ERROR(self, CORE, PAD, ("Cannot queue a demuxed stream."), (nullptr));
        if (queueSink) gst_element_release_request_pad(self->queue, queueSink);
        if (queueSink) gst_object_unref(queueSink);
        return;
    }
    // The multiqueue's source pad pairs with its sink pad: sink_N -> src_N.
    gchar* name = gst_pad_get_name(queueSink);
    // For "sink_3" the text after the prefix is "3", which gives "src_3".
    gchar* srcName = g_strdup_printf("src_%s", name + std::strlen("sink_"));
    GstPad* queueSrc = gst_element_get_static_pad(self->queue, srcName);
    g_free(srcName);
    g_free(name);
    GstPadTemplate* templ =
        gst_element_class_get_pad_template(GST_ELEMENT_GET_CLASS(element), "src_%u");
    // numsrcpads is the number of source pads the element has before this one is added: the first
    // ghost becomes src_0, the next src_1.
    gchar* ghostName = g_strdup_printf("src_%u", element->numsrcpads);
    GstPad* ghost = gst_ghost_pad_new_from_template(ghostName, queueSrc, templ);
    g_free(ghostName);
    gst_object_unref(queueSrc);
    // Set before the pad is activated and added, so no event or query can reach it with the
    // default functions.
    gst_pad_set_event_function(ghost, zelvora_src_pad_event);
    gst_pad_set_query_function(ghost, zelvora_src_pad_query);
    // The pad keeps what belongs to it, for pad-removed.
    g_object_set_data(G_OBJECT(pad), "zelvora-ghost", ghost);
    // The request's reference passes to the demuxer pad, which releases it when the entry is
    // cleared or the pad is destroyed. The ghost above is stored without a reference, since the
    // element owns it.
    g_object_set_data_full(G_OBJECT(pad), "zelvora-queue-sink", queueSink, gst_object_unref);
    // The flush type is named separately because downstream event probes do not get flush events
    // otherwise. The probe sits ahead of the queue, so the segment is already corrected when it is
    // queued.
    gst_pad_add_probe(pad,
                      static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM |
                                                   GST_PAD_PROBE_TYPE_EVENT_FLUSH),
                      zelvora_src_demux_event_probe, self, nullptr);
    // Active before it is shown, so whoever links it from pad-added can receive data right away.
    gst_pad_set_active(ghost, TRUE);
    gst_element_add_pad(element, ghost);
}

static void zelvora_src_pad_removed(GstElement*, GstPad* pad, gpointer data) {
    auto* self = ZELVORA_SRC(data);
    auto* ghost = static_cast<GstPad*>(g_object_get_data(G_OBJECT(pad), "zelvora-ghost"));
    auto* queueSink = static_cast<GstPad*>(g_object_get_data(G_OBJECT(pad), "zelvora-queue-sink"));
    // Both entries are missing for a pad whose queueing failed, and then there is nothing to undo.
    if (ghost) {
        // The stored pointer is cleared first, as removing the ghost may free it.
        g_object_set_data(G_OBJECT(pad), "zelvora-ghost", nullptr);
        gst_pad_set_active(ghost, FALSE);
        gst_element_remove_pad(GST_ELEMENT(self), ghost);
    }
    if (queueSink) {
        // Released while the pad's entry still holds a reference. Clearing the entry afterwards
        // drops it.
        gst_element_release_request_pad(self->queue, queueSink);
        g_object_set_data(G_OBJECT(pad), "zelvora-queue-sink", nullptr);
    }
}

// Passed on as this element's own signal, so that a player knows the set of pads is complete.
static void zelvora_src_no_more_pads(GstElement*, gpointer data) {
    gst_element_no_more_pads(GST_ELEMENT(data));
}

// --- state -------------------------------------------------------------------

static GstStateChangeReturn zelvora_src_change_state(GstElement* element,
                                                     GstStateChange transition) {
    auto* self = ZELVORA_SRC(element);
    if (transition == GST_STATE_CHANGE_NULL_TO_READY) {
        // Tested here rather than in init, where no error message could reach an application. init
        // leaves both pointers null if either plugin is missing.
        if (!self->demux || !self->queue) {
            GST_ELEMENT_ERROR(self, CORE, MISSING_PLUGIN,
                              ("The Matroska demuxer (matroskademux) or multiqueue is missing."),
                              ("install GStreamer's base and good plugins"));
            return GST_STATE_CHANGE_FAILURE;
        }
        ZelvoraByteSrcSettings settings;
        GST_OBJECT_LOCK(self);
        settings.uri = self->uri ? self->uri : "";
        settings.library = self->library ? self->library : "";
        GST_OBJECT_UNLOCK(self);
        settings.partLocation = zelvora_src_answer_part_url;
        // A plain pointer to the bin. It comes back as the user argument of both callbacks, on the
        // library's and the streaming thread.
        settings.user = self;
        settings.lossError = zelvora_src_loss_error;
        zelvora_byte_src_configure(ZELVORA_BYTE_SRC(self->bytes), settings);
        // Numbers and targets of an earlier run must not match events of this one. The lock ends
        // with this block, before the parent's state change sets the children moving.
        std::lock_guard<std::mutex> lock(*self->seekMutex);
        *self->seek = SeekInProgress{};
        self->lastSeqnum = GST_SEQNUM_INVALID;
    }
    GstStateChangeReturn result =
        GST_ELEMENT_CLASS(zelvora_src_parent_class)->change_state(element, transition);
    // After the parent's change, when the children's streaming has been stopped: a cancel before
    // it could be followed by a new loss from the streaming thread.
    if (transition == GST_STATE_CHANGE_PAUSED_TO_READY) zelvora_src_cancel_loss_error(self);
    return result;
}

// --- URI handler ----------------------------------------------------------------

static GstURIType zelvora_src_uri_get_type(GType) {
    return GST_URI_SRC;
}

static const gchar* const* zelvora_src_uri_get_protocols(GType) {
    // Static, because the caller keeps using the list after the return; it ends with a null entry.
    static const gchar* protocols[] = {kScheme, nullptr};
    return protocols;
}

static gchar* zelvora_src_uri_get_uri(GstURIHandler* handler) {
    auto* self = ZELVORA_SRC(handler);
    GST_OBJECT_LOCK(self);
    // A copy for the caller to free, null when no URI is set. Taken under the lock because a
    // setter may free the string.
    gchar* uri = g_strdup(self->uri);
    GST_OBJECT_UNLOCK(self);
    return uri;
}

static gboolean zelvora_src_set_uri_checked(ZelvoraSrc* self, const gchar* uri, GError** error) {
    // From PAUSED on, the byte source may have opened the stream with the old URI.
    if (GST_STATE(self) >= GST_STATE_PAUSED) {
        g_set_error(error, GST_URI_ERROR, GST_URI_ERROR_BAD_STATE,
                    "The URI can only be changed in the NULL or READY state.");
        return FALSE;
    }
    if (uri && g_ascii_strncasecmp(uri, "plist://", 8) != 0) {
        g_set_error(error, GST_URI_ERROR, GST_URI_ERROR_UNSUPPORTED_PROTOCOL,
                    "Not a plist:// URI: %s", uri);
        return FALSE;
    }
    GST_OBJECT_LOCK(self);
    g_free(self->uri);
    self->uri = g_strdup(uri);
    GST_OBJECT_UNLOCK(self);
    return TRUE;
}

static gboolean zelvora_src_uri_set_uri(GstURIHandler* handler, const gchar* uri, GError** error) {
    return zelvora_src_set_uri_checked(ZELVORA_SRC(handler), uri, error);
}

static void zelvora_src_uri_handler_init(gpointer iface, gpointer) {
    auto* handler = static_cast<GstURIHandlerInterface*>(iface);
    handler->get_type = zelvora_src_uri_get_type;
    handler->get_protocols = zelvora_src_uri_get_protocols;
    handler->get_uri = zelvora_src_uri_get_uri;
    handler->set_uri = zelvora_src_uri_set_uri;
}

// --- object --------------------------------------------------------------------

static void zelvora_src_set_property(GObject* object, guint id, const GValue* value,
                                     GParamSpec* spec) {
    auto* self = ZELVORA_SRC(object);
    // Frees and replaces under one lock, because a library thread may be copying the command at
    // that moment. A null value clears the field.
    auto replace = [&](gchar** field) {
        GST_OBJECT_LOCK(self);
        g_free(*field);
        *field = g_value_dup_string(value);
        GST_OBJECT_UNLOCK(self);
    };
    switch (id) {
        case PROP_URI: {
            GError* error = nullptr;
            // A property setter has no way to return an error, so a refused URI is logged and the
            // old one stays.
            if (!zelvora_src_set_uri_checked(self, g_value_get_string(value), &error)) {
                GST_WARNING_OBJECT(self, "%s", error->message);
                g_error_free(error);
            }
            break;
        }
        case PROP_LIBRARY:
            replace(&self->library);
            break;
        case PROP_PART_URL_COMMAND:
            replace(&self->command);
            break;
        case PROP_PART_URL_TIMEOUT:
            GST_OBJECT_LOCK(self);
            self->commandTimeout = g_value_get_uint(value);
            GST_OBJECT_UNLOCK(self);
            break;
        default:
            G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
    }
}

static void zelvora_src_get_property(GObject* object, guint id, GValue* value, GParamSpec* spec) {
    auto* self = ZELVORA_SRC(object);
    // g_value_set_string copies the text, so the lock can be released as soon as the value is
    // filled.
    GST_OBJECT_LOCK(self);
    switch (id) {
        case PROP_URI:
            g_value_set_string(value, self->uri);
            break;
        case PROP_LIBRARY:
            g_value_set_string(value, self->library);
            break;
        case PROP_PART_URL_COMMAND:
            g_value_set_string(value, self->command);
            break;
        case PROP_PART_URL_TIMEOUT:
            g_value_set_uint(value, self->commandTimeout);
            break;
        default:
            G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
    }
    GST_OBJECT_UNLOCK(self);
}

static void zelvora_src_finalize(GObject* object) {
    auto* self = ZELVORA_SRC(object);
    // Comes first, while the watch pointer still exists. No lock is taken, since finalize runs
    // after the last reference is gone.
    CancelEosWatch(*self->eosWatch);
    delete self->eosWatch;
    delete self->seekMutex;
    delete self->seek;
    g_free(self->uri);
    g_free(self->library);
    g_free(self->command);
    // Last, because the parent's finalize ends the life of the object whose fields are used above.
    G_OBJECT_CLASS(zelvora_src_parent_class)->finalize(object);
}

static void zelvora_src_init(ZelvoraSrc* self) {
    self->uri = nullptr;
    self->library = nullptr;
    self->command = nullptr;
    self->commandTimeout = kDefaultCommandTimeout;
    // These exist before the children are made and the signals connected, because the callbacks
    // use them without a null check.
    self->eosWatch = new std::shared_ptr<EosWatch>;
    self->seekMutex = new std::mutex;
    self->seek = new SeekInProgress;
    self->lastSeqnum = GST_SEQNUM_INVALID;
    self->lastResult = FALSE;

    // Created straight from its type, so it does not depend on an element registered under a name.
    self->bytes = GST_ELEMENT(g_object_new(ZELVORA_TYPE_BYTE_SRC, "name", "bytes", nullptr));
    gst_bin_add(GST_BIN(self), self->bytes);
    self->demux = gst_element_factory_make("matroskademux", "demux");
    self->queue = gst_element_factory_make("multiqueue", "queue");
    // Both or neither: the rest of the code relies on demux and queue being null together.
    if (self->demux && self->queue) {
        gst_bin_add_many(GST_BIN(self), self->demux, self->queue, nullptr);
        // The byte source has its pad from the start, so this link is made once. The demuxer's
        // source pads come later through the signals.
        gst_element_link(self->bytes, self->demux);
        g_signal_connect(self->demux, "pad-added", G_CALLBACK(zelvora_src_pad_added), self);
        g_signal_connect(self->demux, "pad-removed", G_CALLBACK(zelvora_src_pad_removed), self);
        g_signal_connect(self->demux, "no-more-pads", G_CALLBACK(zelvora_src_no_more_pads), self);
    } else {
        // Reported when the element is first used.
        if (self->demux) gst_object_unref(gst_object_ref_sink(self->demux));
        // A new element has a floating reference. Sinking it first turns it into an ordinary one,
        // whose release destroys the element.
        if (self->queue) gst_object_unref(gst_object_ref_sink(self->queue));
        self->demux = self->queue = nullptr;
    }
    // Lets an enclosing bin count this one among its sources.
    GST_OBJECT_FLAG_SET(self, GST_ELEMENT_FLAG_SOURCE);
}

static void zelvora_src_class_init(ZelvoraSrcClass* klass) {
    GST_DEBUG_CATEGORY_INIT(zelvora_src_debug, "zelvorasrc", 0, "plist:// playlists");
    auto* object = G_OBJECT_CLASS(klass);
    object->set_property = zelvora_src_set_property;
    object->get_property = zelvora_src_get_property;
    object->finalize = zelvora_src_finalize;
    // The mutable-ready flag tells users when to set a property but enforces nothing; the state
    // test for the URI is in its setter.
    auto flags = static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS |
                                          GST_PARAM_MUTABLE_READY);
    g_object_class_install_property(
        object, PROP_URI,
        g_param_spec_string("uri", "URI", "plist:// URL of the playlist to play", nullptr, flags));
    g_object_class_install_property(
        object, PROP_LIBRARY,
        g_param_spec_string("library", "Library",
                            "Path of libzelvora.so (default: $ZELVORA_LIBRARY, else the one beside "
                            "the plugin's folder, else the installed library)",
                            nullptr, flags));
    g_object_class_install_property(
        object, PROP_PART_URL_COMMAND,
        g_param_spec_string("part-url-command", "Part URL command",
                            "Program (run without a shell) that answers part-location questions: "
                            "it gets tag, reason, part index, part count and current location as "
                            "arguments; its first output line is the part's new location, no "
                            "output keeps it. Asked only when no part-url handler answers",
                            nullptr, flags));
    // The upper limit also keeps the conversion to milliseconds small: 3600 s is 3600000, well
    // within an int.
    g_object_class_install_property(
        object, PROP_PART_URL_TIMEOUT,
        g_param_spec_uint("part-url-timeout", "Part URL timeout",
                          "Seconds the part-url command may run before it is killed", 1, 3600,
                          kDefaultCommandTimeout, flags));
    /**
     * ZelvoraSrc::part-url:
     * @tag: the playlist's tag
     * @reason: "OPEN", "NEXT", "GAP", "SEEK", "RECONNECT" or "ERROR"
     * @index: zero-based part index
     * @count: number of parts
     * @location: the part's current location
     *
     * Asked on the library's threads; returns a new location, or NULL to keep it.
     */
    gSignals[SIGNAL_PART_URL] =
        g_signal_new("part-url", G_TYPE_FROM_CLASS(klass), G_SIGNAL_RUN_LAST, 0,
                     g_signal_accumulator_first_wins, nullptr, nullptr, G_TYPE_STRING, 5,
                     G_TYPE_STRING, G_TYPE_STRING, G_TYPE_INT, G_TYPE_UINT, G_TYPE_STRING);

    auto* element = GST_ELEMENT_CLASS(klass);
    // pad_added looks this template up by its name, "src_%u", so the two must agree.
    gst_element_class_add_static_pad_template(element, &src_template);
    gst_element_class_set_static_metadata(
        element, "Joined playlist source", "Source/Network/File",
        "Plays a plist:// playlist of video parts as one seekable stream (libzelvora)", "Zelvora");
    element->change_state = zelvora_src_change_state;
    element->query = zelvora_src_query;
    element->send_event = zelvora_src_send_event;
}
