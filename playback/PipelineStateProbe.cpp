#include "playback/PipelineStateProbe.h"

#include <QtGlobal>
#include <dlfcn.h>
#include <mutex>
#include <utility>

namespace {

// GLib's and GStreamer's own entry points, reached by name: their headers are not among the
// build's, only their libraries, which Qt Multimedia's backend already brings.
struct Glib
{
    using TypeGetter = quint64 (*)();
    using SignalLookup = unsigned (*)(const char *, quint64);
    using EmissionHook = int (*)(void *, unsigned, const void *, void *);
    using AddEmissionHook = unsigned long (*)(unsigned, quint32, EmissionHook, void *, void (*)(void *));
    using TypeClassRef = void *(*)(quint64);
    using ValueGetObject = void *(*)(const void *);
    using InstanceIsA = int (*)(void *, quint64);
    using WeakRefInit = void (*)(void *, void *);
    using WeakRefGet = void *(*)(void *);
    using WeakRefClear = void (*)(void *);
    using ObjectRef = void *(*)(void *);
    using ObjectUnref = void (*)(void *);
    using GetParent = void *(*)(void *);
    using GetState = int (*)(void *, int *, int *, quint64);

    TypeGetter binType = nullptr;
    TypeGetter pipelineType = nullptr;
    SignalLookup signalLookup = nullptr;
    AddEmissionHook addEmissionHook = nullptr;
    TypeClassRef typeClassRef = nullptr;
    ValueGetObject valueGetObject = nullptr;
    InstanceIsA instanceIsA = nullptr;
    WeakRefInit weakRefInit = nullptr;
    WeakRefGet weakRefGet = nullptr;
    WeakRefClear weakRefClear = nullptr;
    ObjectRef objectRef = nullptr;
    ObjectUnref objectUnref = nullptr;
    GetParent getParent = nullptr;
    GetState getState = nullptr;

    [[nodiscard]] bool complete() const
    {
        return binType && pipelineType && signalLookup && addEmissionHook && typeClassRef && valueGetObject &&
               instanceIsA && weakRefInit && weakRefGet && weakRefClear && objectRef && objectUnref &&
               getParent && getState;
    }

    template<typename Function>
    static void resolve(void *library, const char *name, Function &function)
    {
        function = library ? reinterpret_cast<Function>(dlsym(library, name)) : nullptr;
    }

    static Glib load()
    {
        Glib glib;
        // Never closed: the process keeps GStreamer for its whole life.
        void *gobject = dlopen("libgobject-2.0.so.0", RTLD_NOW);
        void *gst = dlopen("libgstreamer-1.0.so.0", RTLD_NOW);
        resolve(gst, "gst_bin_get_type", glib.binType);
        resolve(gst, "gst_pipeline_get_type", glib.pipelineType);
        resolve(gobject, "g_signal_lookup", glib.signalLookup);
        resolve(gobject, "g_signal_add_emission_hook", glib.addEmissionHook);
        resolve(gobject, "g_type_class_ref", glib.typeClassRef);
        resolve(gobject, "g_value_get_object", glib.valueGetObject);
        resolve(gobject, "g_type_check_instance_is_a", glib.instanceIsA);
        resolve(gobject, "g_weak_ref_init", glib.weakRefInit);
        resolve(gobject, "g_weak_ref_get", glib.weakRefGet);
        resolve(gobject, "g_weak_ref_clear", glib.weakRefClear);
        resolve(gst, "gst_object_ref", glib.objectRef);
        resolve(gst, "gst_object_unref", glib.objectUnref);
        resolve(gst, "gst_object_get_parent", glib.getParent);
        resolve(gst, "gst_element_get_state", glib.getState);
        return glib;
    }
};

const Glib &glib()
{
    static const Glib loaded = Glib::load();
    return loaded;
}

// GstStateChangeReturn: the change is still being made.
constexpr int StateChangeAsync = 2;

// The probe capturing on this thread; the hook sees every thread's additions.
thread_local PipelineStateProbe *capturingProbe = nullptr;

} // namespace

PipelineStateProbe::~PipelineStateProbe()
{
    if (m_noted)
        glib().weakRefClear(&m_pipeline);
}

void PipelineStateProbe::capture(const std::function<void()> &setSource)
{
    static std::once_flag hooked;
    std::call_once(hooked, [] {
        const Glib &g = glib();
        if (!g.complete())
            return;
        // The class makes the signal: a bin may not have been made yet in this process.
        const quint64 binType = g.binType();
        g.typeClassRef(binType);
        const unsigned elementAdded = g.signalLookup("element-added", binType);
        // Never removed: it costs a look at a thread-local pointer for each element added.
        if (elementAdded != 0)
            g.addEmissionHook(elementAdded, 0, &PipelineStateProbe::onElementAdded, nullptr, nullptr);
    });
    PipelineStateProbe *const outer = std::exchange(capturingProbe, this);
    setSource();
    capturingProbe = outer;
}

int PipelineStateProbe::onElementAdded(void *, unsigned count, const void *values, void *)
{
    // Keep the hook: returning false would remove it.
    constexpr int KeepHook = 1;
    if (capturingProbe && count >= 1)
        capturingProbe->noteTopOf(glib().valueGetObject(values));
    return KeepHook;
}

void PipelineStateProbe::noteTopOf(void *bin)
{
    const Glib &g = glib();
    if (!bin)
        return;
    void *top = g.objectRef(bin);
    while (void *parent = g.getParent(top)) {
        g.objectUnref(top);
        top = parent;
    }
    if (g.instanceIsA(top, g.pipelineType())) {
        if (m_noted)
            g.weakRefClear(&m_pipeline);
        g.weakRefInit(&m_pipeline, top);
        m_noted = true;
    }
    g.objectUnref(top);
}

bool PipelineStateProbe::changingState() const
{
    if (!m_noted)
        return false;
    const Glib &g = glib();
    void *pipeline = g.weakRefGet(const_cast<WeakRef *>(&m_pipeline));
    if (!pipeline)
        return false;
    int state = 0;
    int pending = 0;
    // A time-out of 0 answers at once: the change is made, or still being made.
    const bool changing = g.getState(pipeline, &state, &pending, 0) == StateChangeAsync;
    g.objectUnref(pipeline);
    return changing;
}
