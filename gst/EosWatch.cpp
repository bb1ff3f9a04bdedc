/*
 * Walks the pipeline downstream from the given source pads, collects the sink pads where data
 * ends, and puts an event probe on those that have not had EOS. Each EOS marks its pad as seen,
 * and the one that completes the set posts the held message from the streaming thread that
 * delivered it. Cancel drops an unposted message and takes the probes off. The mutex guards the
 * message and the probe list, since sinks may run on different threads.
 */
#include "gst/EosWatch.h"

#include <mutex>
#include <set>
#include <utility>

// Shared between the caller and the installed probes: each probe holds a shared_ptr of its own, so
// the watch outlives any callback still using it.
class EosWatch {
public:
    // Takes over the caller's reference to message but adds its own to poster.
    EosWatch(GstElement* poster, GstMessage* message)
        : poster_(GST_ELEMENT(gst_object_ref(poster))), message_(message) {}
    ~EosWatch() {
        if (message_) gst_message_unref(message_);
        gst_object_unref(poster_);
    }
    EosWatch(const EosWatch&) = delete;
    EosWatch& operator=(const EosWatch&) = delete;

    struct Probe {
        GstPad* pad;  ///< a reference of ours
        // 0 when no probe was installed because the pad had already seen EOS; Cancel then skips
        // the removal.
        gulong id;
        bool seen;
    };

    // Called before any probe runs.
    void Add(GstPad* pad, const std::shared_ptr<EosWatch>& self) {
        // A pad that has seen EOS already counts as seen.
        Probe probe{GST_PAD(gst_object_ref(pad)), 0, GST_PAD_IS_EOS(pad) != 0};
        if (!probe.seen) {
            // The probe's user data is a plain pointer, so the shared_ptr lives on the heap until
            // the destroy callback deletes it with the probe.
            auto* held = new std::shared_ptr<EosWatch>(self);
            probe.id = gst_pad_add_probe(
                pad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, OnEvent, held,
                [](gpointer data) { delete static_cast<std::shared_ptr<EosWatch>*>(data); });
        }
        std::lock_guard<std::mutex> lock(mutex_);
        probes_.push_back(probe);
    }

    // Posts when every pad has seen EOS.
    void PostIfDone() {
        GstMessage* message = nullptr;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (const Probe& p : probes_) {
                if (!p.seen) return;
            }
            // Taking the message under the lock makes sure it is posted once, even if two pads
            // finish together. Posting waits until the lock is released, because a synchronous bus
            // handler may call back into Cancel.
            message = std::exchange(message_, nullptr);
        }
        if (message) gst_element_post_message(poster_, message);
    }

    void Cancel() {
        std::vector<Probe> probes;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (message_) gst_message_unref(std::exchange(message_, nullptr));
            // The list is emptied under the lock and the probes removed outside it, since OnEvent
            // needs the same mutex. A second Cancel finds nothing left to do. The pad references
            // taken in Add are released here.
            probes.swap(probes_);
        }
        for (const Probe& p : probes) {
            if (p.id) gst_pad_remove_probe(p.pad, p.id);
            gst_object_unref(p.pad);
        }
    }

private:
    static GstPadProbeReturn OnEvent(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
        if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) != GST_EVENT_EOS)
            return GST_PAD_PROBE_OK;
        EosWatch& watch = **static_cast<std::shared_ptr<EosWatch>*>(data);
        {
            std::lock_guard<std::mutex> lock(watch.mutex_);
            for (Probe& p : watch.probes_) {
                if (p.pad == pad) p.seen = true;
            }
        }
        watch.PostIfDone();
        // The event is only observed and goes on to the sink.
        return GST_PAD_PROBE_OK;
    }

    GstElement* const poster_;
    std::mutex mutex_;
    GstMessage* message_;  ///< null once posted or dropped
    std::vector<Probe> probes_;
};

namespace {

// Crossing a bin's border counts too: a bin around one element uses three levels, for its ghost
// pad, the element and the inner proxy pad.
constexpr int kMaxDepth = 64;  ///< elements passed on one path downstream

void FromSrcPad(GstPad* srcPad, std::set<GstPad*>* sinks, std::set<GstElement*>* visited,
                int depth);

// pad receives data: find where that data ends.
void IntoPad(GstPad* pad, std::set<GstPad*>* sinks, std::set<GstElement*>* visited, int depth) {
    if (depth > kMaxDepth) return;
    // A ghost pad is also a proxy pad, so this test has to come first.
    if (GST_IS_GHOST_PAD(pad)) {
        // A bin's input: on to the element inside that it feeds.
        if (GstPad* target = gst_ghost_pad_get_target(GST_GHOST_PAD(pad))) {
            IntoPad(target, sinks, visited, depth + 1);
            gst_object_unref(target);
        }
        return;
    }
    if (GST_IS_PROXY_PAD(pad) && !GST_IS_ELEMENT(GST_OBJECT_PARENT(pad))) {
        // The inner side of a bin's output: on from the ghost pad it belongs to.
        if (GstProxyPad* ghost = gst_proxy_pad_get_internal(GST_PROXY_PAD(pad))) {
            FromSrcPad(GST_PAD(ghost), sinks, visited, depth + 1);
            gst_object_unref(ghost);
        }
        return;
    }
    GstElement* element = gst_pad_get_parent_element(pad);
    if (!element) return;
    if (element->numsrcpads == 0) {
        // The set holds one reference per pad, which WatchEos drops. A sink reached by two paths
        // is inserted and referenced once.
        if (sinks->insert(pad).second) gst_object_ref(pad);
    } else if (visited->insert(element).second) {
        GstIterator* it = gst_element_iterate_src_pads(element);
        GValue item = G_VALUE_INIT;
        while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
            FromSrcPad(GST_PAD(g_value_get_object(&item)), sinks, visited, depth + 1);
            g_value_reset(&item);
        }
        g_value_unset(&item);
        gst_iterator_free(it);
    }
    gst_object_unref(element);
}

void FromSrcPad(GstPad* srcPad, std::set<GstPad*>* sinks, std::set<GstElement*>* visited,
                int depth) {
    // An unlinked source pad leads to no sink and adds nothing to wait for.
    if (GstPad* peer = gst_pad_get_peer(srcPad)) {
        IntoPad(peer, sinks, visited, depth);
        gst_object_unref(peer);
    }
}

}  // namespace

std::shared_ptr<EosWatch> WatchEos(const std::vector<GstPad*>& srcPads, GstElement* poster,
                                   GstMessage* message) {
    auto watch = std::make_shared<EosWatch>(poster, message);
    std::set<GstPad*> sinks;
    std::set<GstElement*> visited;
    for (GstPad* pad : srcPads) FromSrcPad(pad, &sinks, &visited, 0);
    for (GstPad* pad : sinks) {
        watch->Add(pad, watch);
        // Add took its own reference, so the one from the walk can go.
        gst_object_unref(pad);
    }
    // Covers the cases where no probe will fire: no sinks were found, or all of them had already
    // seen EOS.
    watch->PostIfDone();
    return watch;
}

void CancelEosWatch(const std::shared_ptr<EosWatch>& watch) {
    if (watch) watch->Cancel();
}
