#pragma once

#include <functional>

// Tells whether a Qt media player's GStreamer pipeline has a change of state under way. Qt 6.4's
// QMediaPlayer::setPosition() first waits for such a change to be made, on the caller's thread,
// for up to a second, and no signal tells when it is: a paused player shows the picture a seek
// took it to before its pipeline has prerolled the rest (the sound), and on a busy machine a seek
// given on that picture held the window for the whole second. Qt keeps its pipeline to itself, so
// the probe notes the one a player adds its source to, and asks GStreamer without waiting.
// GStreamer is reached by name, as the player's backend already brings it; where it cannot be,
// no change is ever said to be under way.
class PipelineStateProbe
{
public:
    PipelineStateProbe() = default;
    ~PipelineStateProbe();
    PipelineStateProbe(const PipelineStateProbe &) = delete;
    PipelineStateProbe &operator=(const PipelineStateProbe &) = delete;

    // Runs setSource, which hands a Qt player its source on this thread, and notes the pipeline the
    // source went into. A player keeps its pipeline for its whole life, so the one noted stays
    // through a source set later that adds nothing (an empty one).
    void capture(const std::function<void()> &setSource);
    // The pipeline noted is changing state: a seek given now would wait for the change. False with
    // no pipeline noted, or one already gone.
    [[nodiscard]] bool changingState() const;
    // A pipeline was noted.
    [[nodiscard]] bool noted() const { return m_noted; }

private:
    // GLib's GWeakRef: the pipeline is Qt's, and may go before the probe.
    struct WeakRef
    {
        void *pointer = nullptr;
    };

    WeakRef m_pipeline;
    bool m_noted = false;

    // GLib's emission hook of a bin's "element-added": the bin, the added element.
    static int onElementAdded(void *hint, unsigned count, const void *values, void *data);
    void noteTopOf(void *bin);
};
