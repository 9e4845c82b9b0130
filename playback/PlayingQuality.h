#pragma once

#include <QString>

// What the player is told of the quality as each stream is attached: the quality asked for, the
// rendition that plays and whether that is the lecture's downloaded copy. A downloaded lecture
// plays its copy in the vault whatever quality is asked for, so the rendition that plays is the
// one it was downloaded in; a lecture opened afresh plays what it was opened with, nothing of the
// lecture before it. A pure rule.
class PlayingQuality
{
public:
    struct State
    {
        // The quality asked for: "Auto" or a rendition's label.
        QString mode = QStringLiteral("Auto");
        // The rendition that plays; empty while it is not known.
        QString active;
        // The rendition the switch under way brings, once its restore completes.
        QString pending;
        bool downloadPlays = false;
    };

    struct Attach
    {
        // The interface opened the lecture, rather than a switch or a recovery of its stream.
        bool fresh = false;
        // The stream is the lecture's downloaded copy.
        bool downloaded = false;
        // The quality the download was made in; may be empty.
        QString downloadedQuality;
    };

    [[nodiscard]] static State afterAttach(const State &before, const Attach &attach);
};
