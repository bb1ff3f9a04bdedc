// What the two decoder elements (tarnickdec, tarnickaudiodec) share: the
// "library" property, the transform made for the caps, and their property,
// finalize, flush and stop code. They derive from different GStreamer bases
// (GstVideoDecoder, GstAudioDecoder), so each holds a core as a member.
#pragma once

#include <gst/gst.h>

#include <functional>

#include "gst/TarnickTransform.h"

struct TarnickDecoderCore {
    gchar* library;             ///< the "library" property; guarded by the object lock
    TarnickTransform* tarnick;  ///< null until caps arrive
};

// Replaces the core's transform by one for caps. accept sees the new output
// type and says whether the element can hand such output on. false: the caps
// are refused and an error is posted on element.
bool TarnickDecoderOpen(GstElement* element, TarnickDecoderCore* core, GstCaps* caps,
                        const std::function<bool(IMFMediaType* output)>& accept);
// At a seek: the transform forgets what it holds.
void TarnickDecoderFlush(TarnickDecoderCore* core);
// At stop: the transform goes; the next caps make a new one.
void TarnickDecoderRelease(TarnickDecoderCore* core);

// Property and finalize handlers for an element type whose instance holds
// its core in the member Core.
void TarnickDecoderInstallLibraryProperty(GObjectClass* klass);
void TarnickDecoderSetProperty(GObject* object, TarnickDecoderCore* core, guint id,
                               const GValue* value, GParamSpec* spec);
void TarnickDecoderGetProperty(GObject* object, TarnickDecoderCore* core, guint id, GValue* value,
                               GParamSpec* spec);

template <typename Element, TarnickDecoderCore Element::*Core>
class TarnickDecoderClass {
public:
    // Installs the property and the handlers on klass (in its class_init).
    static void Init(GObjectClass* klass) {
        parent_ = G_OBJECT_CLASS(g_type_class_peek_parent(klass));
        klass->set_property = SetProperty;
        klass->get_property = GetProperty;
        klass->finalize = Finalize;
        TarnickDecoderInstallLibraryProperty(klass);
    }

private:
    static TarnickDecoderCore* CoreOf(GObject* object) {
        return &(reinterpret_cast<Element*>(object)->*Core);
    }
    static void SetProperty(GObject* object, guint id, const GValue* value, GParamSpec* spec) {
        TarnickDecoderSetProperty(object, CoreOf(object), id, value, spec);
    }
    static void GetProperty(GObject* object, guint id, GValue* value, GParamSpec* spec) {
        TarnickDecoderGetProperty(object, CoreOf(object), id, value, spec);
    }
    static void Finalize(GObject* object) {
        TarnickDecoderCore* core = CoreOf(object);
        TarnickDecoderRelease(core);
        g_free(core->library);
        core->library = nullptr;
        parent_->finalize(object);
    }

    static inline GObjectClass* parent_ = nullptr;  ///< of the element's class
};
