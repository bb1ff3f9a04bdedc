/*
 * Holds the part of a decoder element's life that does not depend on its GStreamer base class.
 * Opening builds a media type from the caps, creates a transform, sets the type and asks the
 * caller whether the output suits it; only then does the core own the transform. Flush and release
 * act on that transform, and the property handlers keep the library path, which is read at the
 * next open.
 */
#include "gst/TarnickDecoderCore.h"

#include <string>

namespace {
enum { PROP_0, PROP_LIBRARY };
}

bool TarnickDecoderOpen(GstElement* element, TarnickDecoderCore* core, GstCaps* caps,
                        const std::function<bool(IMFMediaType* output)>& accept) {
    // The old transform goes first, so after refused caps core->tarnick is null rather than a
    // decoder for the previous stream.
    TarnickDecoderRelease(core);
    std::string error;
    ComPtr<IMFMediaType> type = MediaTypeFromCaps(caps, &error);
    // A property write frees the old string, so the path is copied under the same lock.
    GST_OBJECT_LOCK(element);
    std::string library = core->library ? core->library : "";
    GST_OBJECT_UNLOCK(element);
    auto* tarnick = new TarnickTransform;
    if (!type || !CreateTarnickTransform(library, tarnick, &error)) {
        delete tarnick;
        GST_ELEMENT_ERROR(element, CORE, NEGOTIATION, ("%s", error.c_str()), (nullptr));
        return false;
    }
    HRESULT hr = tarnick->transform->SetInputType(type.Get());
    ComPtr<IMFMediaType> output;
    if (SUCCEEDED(hr)) hr = tarnick->transform->GetOutputType(output.GetAddressOf());
    // accept runs only on success, since output may be unset otherwise; when it refuses, the debug
    // text carries a success code.
    if (FAILED(hr) || !accept(output.Get())) {
        delete tarnick;
        GST_ELEMENT_ERROR(
            element, CORE, NEGOTIATION, ("The decoder does not take these caps."),
            ("SetInputType: 0x%08X, caps %" GST_PTR_FORMAT, static_cast<unsigned>(hr), caps));
        return false;
    }
    core->tarnick = tarnick;
    return true;
}

void TarnickDecoderFlush(TarnickDecoderCore* core) {
    if (core->tarnick) core->tarnick->processor->Flush();
}

void TarnickDecoderRelease(TarnickDecoderCore* core) {
    delete core->tarnick;
    core->tarnick = nullptr;
}

void TarnickDecoderInstallLibraryProperty(GObjectClass* klass) {
    g_object_class_install_property(
        klass, PROP_LIBRARY,
        g_param_spec_string("library", "Library",
                            "Path of libtarnick.so (default: $TARNICK_LIBRARY, else the one beside "
                            "the plugin's folder, else the installed library)",
                            nullptr,
                            static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS |
                                                     GST_PARAM_MUTABLE_READY)));
}

void TarnickDecoderSetProperty(GObject* object, TarnickDecoderCore* core, guint id,
                               const GValue* value, GParamSpec* spec) {
    if (id != PROP_LIBRARY) {
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
        return;
    }
    GST_OBJECT_LOCK(object);
    g_free(core->library);
    // A null value is stored as null, which TarnickDecoderOpen turns into an empty path.
    core->library = g_value_dup_string(value);
    GST_OBJECT_UNLOCK(object);
}

void TarnickDecoderGetProperty(GObject* object, TarnickDecoderCore* core, guint id, GValue* value,
                               GParamSpec* spec) {
    if (id != PROP_LIBRARY) {
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
        return;
    }
    GST_OBJECT_LOCK(object);
    g_value_set_string(value, core->library);
    GST_OBJECT_UNLOCK(object);
}
