#include "playback/MediaPluginPreload.h"

#include "playback/HttpLibraryChoice.h"

#include <QFile>
#include <dlfcn.h>
#include <unistd.h>

namespace quorin {
namespace {

// The elements of a lecture's pipeline: an HLS lecture through the proxy (either HLS demuxer,
// whichever ranks first), an MP4 lecture through a media device, and what plays them out.
constexpr const char *kElements[] = {
    "uridecodebin", "decodebin",     "typefind", "souphttpsrc",    "appsrc",       "hlsdemux",
    "hlsdemux2",    "tsdemux",       "qtdemux",  "h264parse",      "aacparse",     "avdec_h264",
    "avdec_aac",    "multiqueue",    "queue",    "input-selector", "videoconvert", "videoscale",
    "audioconvert", "audioresample", "volume",   "pulsesink",      "alsasink"};

// GStreamer's own entry points, reached by name: its headers are not among the build's, only its
// library, which Qt Multimedia's backend already brings.
struct Gst
{
    using InitCheck = int (*)(int *, char ***, void **);
    using ParseLaunch = void *(*)(const char *, void **);
    using SetState = int (*)(void *, int);
    using GetBus = void *(*)(void *);
    using TimedPop = void *(*)(void *, quint64, int);
    using MiniObjectUnref = void (*)(void *);
    using FactoryFind = void *(*)(const char *);
    using FeatureLoad = void *(*)(void *);
    using ObjectUnref = void (*)(void *);

    InitCheck initCheck = nullptr;
    FactoryFind factoryFind = nullptr;
    FeatureLoad featureLoad = nullptr;
    ObjectUnref objectUnref = nullptr;
    ParseLaunch parseLaunch = nullptr;
    SetState setState = nullptr;
    GetBus getBus = nullptr;
    TimedPop timedPop = nullptr;
    MiniObjectUnref miniObjectUnref = nullptr;

    [[nodiscard]] bool complete() const
    {
        return initCheck && factoryFind && featureLoad && objectUnref && parseLaunch && setState && getBus &&
               timedPop && miniObjectUnref;
    }

    static Gst resolve()
    {
        Gst gst;
        // Never closed: the process keeps GStreamer for its whole life.
        void *library = dlopen("libgstreamer-1.0.so.0", RTLD_NOW);
        if (!library)
            return gst;
        gst.initCheck = reinterpret_cast<InitCheck>(dlsym(library, "gst_init_check"));
        gst.factoryFind = reinterpret_cast<FactoryFind>(dlsym(library, "gst_element_factory_find"));
        gst.featureLoad = reinterpret_cast<FeatureLoad>(dlsym(library, "gst_plugin_feature_load"));
        gst.objectUnref = reinterpret_cast<ObjectUnref>(dlsym(library, "gst_object_unref"));
        gst.parseLaunch = reinterpret_cast<ParseLaunch>(dlsym(library, "gst_parse_launch"));
        gst.setState = reinterpret_cast<SetState>(dlsym(library, "gst_element_set_state"));
        gst.getBus = reinterpret_cast<GetBus>(dlsym(library, "gst_element_get_bus"));
        gst.timedPop = reinterpret_cast<TimedPop>(dlsym(library, "gst_bus_timed_pop_filtered"));
        gst.miniObjectUnref = reinterpret_cast<MiniObjectUnref>(dlsym(library, "gst_mini_object_unref"));
        return gst;
    }
};

// Two frames of H.264 in a transport stream, decoded as a lecture's first segment is: the decoder
// sets itself up for the first time here (its tables, its threads), not under the first lecture.
// Read from a pipe, so nothing is written to disk.
void decodeSample(const Gst &gst)
{
    QFile sample(QStringLiteral(":/playback/warm-up.ts"));
    if (!sample.open(QIODevice::ReadOnly))
        return;
    const QByteArray bytes = sample.readAll();
    int ends[2];
    if (pipe(ends) != 0)
        return;
    // A pipe's buffer holds far more than the sample: the write never waits for a reader.
    const bool written = write(ends[1], bytes.constData(), size_t(bytes.size())) == bytes.size();
    close(ends[1]);
    constexpr int Null = 1;
    constexpr int Playing = 4;
    constexpr int EndOfStreamOrError = 1 | 2;
    constexpr quint64 WaitNs = 10'000'000'000;
    const QByteArray description =
        QByteArrayLiteral("fdsrc fd=") + QByteArray::number(ends[0]) +
        QByteArrayLiteral(" ! tsdemux ! h264parse ! avdec_h264 ! videoconvert ! fakesink sync=false");
    void *pipeline = written ? gst.parseLaunch(description.constData(), nullptr) : nullptr;
    if (pipeline) {
        gst.setState(pipeline, Playing);
        void *bus = gst.getBus(pipeline);
        if (void *message = gst.timedPop(bus, WaitNs, EndOfStreamOrError))
            gst.miniObjectUnref(message);
        gst.objectUnref(bus);
        gst.setState(pipeline, Null);
        gst.objectUnref(pipeline);
    }
    close(ends[0]);
}

} // namespace

int preloadMediaPlugins(const std::atomic_bool &stop)
{
    // The HTTP source's plugin fixes its libsoup when it loads.
    (void)preferLibsoup2ForMedia();
    const Gst gst = Gst::resolve();
    if (!gst.complete() || !gst.initCheck(nullptr, nullptr, nullptr))
        return 0;
    int loaded = 0;
    for (const char *name : kElements) {
        if (stop.load())
            return loaded;
        void *factory = gst.factoryFind(name);
        if (!factory)
            continue;
        // Its plugin loaded, with the libraries it brings: what the first pipeline waited for. An
        // element made here as well set up more than the lecture keeps (1.3 MiB more of the idle
        // client's memory), and the first lecture came no later without it.
        if (void *feature = gst.featureLoad(factory)) {
            ++loaded;
            gst.objectUnref(feature);
        }
        gst.objectUnref(factory);
    }
    // The HTTP source's first session is left to set itself up (its TLS and proxy modules, the
    // system's certificate authorities, read even for a loopback address): set up here it held
    // 5.4 MiB of the idle client's memory, and the first lecture, whose session does it on a
    // streaming thread of its own, came no later for it.
    if (!stop.load())
        decodeSample(gst);
    return loaded;
}

} // namespace quorin
