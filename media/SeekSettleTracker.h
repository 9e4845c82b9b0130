#pragma once

#include <QtGlobal>

// Follows the seek the player was given last until the player has landed on it, and keeps the
// newest seek asked for meanwhile. Qt 6.4 takes a seek only once the pipeline has finished the
// state change of the one before, and waits for that, on the caller's thread, up to a second: a
// key held on the seek bar asks for a seek every 40 ms, and each given at once held the window
// until the one before had landed, or the second had run out. Once the player has landed there is
// nothing left to wait for: the newest kept seek is given then, paused or playing, outage or not.
// The player has landed when it shows a picture after the seek (the one it shows while paused
// counts), has been seen at the target and played a little past it, has reached the end of its
// media, or reads the target once its pipeline, seen making the change the seek began (a flushing
// seek loses the pipeline's state until the media at the target has prerolled), has made it: Qt
// 6.4 hands each picture to the window through the GUI thread and drops it when that thread has
// not answered within 0.3 s, so on a loaded machine the one picture of a paused seek may never
// come, and a landing waited for on it alone never ended. A seek is kept only where that landing will be seen
// or waited for: the player draws pictures, or the network is out (a player whose pictures cannot be seen is
// given it once the network is back). With no outage noted, a kept seek waits for the landing at most a
// while. Qt 6.4 drops a seek asked of a player that reads unseekable, without a word and without moving
// (QMediaPlayer::setPosition returns at once; an HLS player reads unseekable until its pipeline
// has first prerolled, a second or more after its first pictures): such a seek is kept whatever
// the player shows, and given once the player takes seeks.
// A play waits the same way: Qt 6.4 hands the pipeline the change to playing and returns, and a
// seek given before the pipeline has made it waits for it, on the caller's thread, up to a second.
// A seek asked meanwhile is kept until the player plays: it shows a picture after the play (a
// paused player shows none until its pipeline plays), or its position moves on (its clock runs
// only then).
// The picture a paused player shows after a seek comes before its pipeline has prerolled the rest
// (the sound), and a seek given before that is done waits for it in the same way: where the player
// can tell that its pipeline still makes the change a source, a seek or a play given began, a seek is kept
// until it has made it, waiting at most as for a landing. A pause's change is not waited for: it
// is made only once media comes, which a seek given would ask for anew.
// A value owned and serialised by one caller.
class SeekSettleTracker
{
public:
    // How near the target a position counts as the player being there.
    static constexpr qint64 LandingToleranceMs = 1000;
    // How far past the target the player plays before it counts as landed without a picture.
    static constexpr qint64 SettledPastMs = 1500;
    // How long a kept seek waits at most, with no outage noted, for a landing the player would
    // show. The landing takes as long as the media at the target takes to come and be decoded from
    // the key frame before it, seconds on a slow line: given before it, the seek would hold the
    // window, and a seek given while the pipeline still changes state may be lost. Only a landing
    // that never shows is waited out.
    static constexpr qint64 LandingWaitMs = 10000;
    // How near where the player stands a seek takes it nowhere: a frame at 25 frames a second.
    static constexpr qint64 InPlaceMs = 40;
    // How far the position moves on from where a play was asked before the player counts as
    // playing: more than Qt's reports of a paused player wander.
    static constexpr qint64 PlayMovedMs = 100;

    // What the player reads when it is sampled.
    struct Sample
    {
        qint64 positionMs = 0;
        // At the end of its media.
        bool ended = false;
        // An outage is still noted.
        bool outage = false;
        // The player draws pictures that can be counted, so its landing will be seen.
        bool showsPictures = false;
        // The player takes seeks: Qt 6.4 drops one asked of a player that reads unseekable.
        bool takesSeeks = true;
        // On the caller's clock.
        qint64 nowMs = 0;
        // The player's pipeline is still making a change of state, which a seek would wait for.
        bool changingState = false;
    };

    // The player was given a seek to the target: nothing is kept any longer. The seek's number,
    // for picturesFollow().
    quint64 sent(qint64 targetMs);
    // The player took the seek sent last; changing: its pipeline then makes a change of state, the
    // one the seek began.
    void seekTaken(bool changing);
    // Everything the player showed before the seek with that number was given has been handled: a
    // picture from now on shows where that seek took the player.
    void picturesFollow(quint64 seekNumber);
    // The player showed a picture.
    void pictureShown();
    // The player, which did not play, was asked to play where it stands. The play's number, for
    // picturesFollowPlay().
    quint64 playGiven(qint64 positionMs);
    // Everything the player showed before the play with that number was asked has been handled.
    void picturesFollowPlay(quint64 playNumber);
    // The player was asked to pause: a play under way, and the change it began, are not waited for
    // any longer.
    void pauseGiven();
    // The player was given a source: its first preroll is a change a seek would wait for, and its
    // first picture comes before the preroll is done.
    void sourceGiven() { m_changeUnderWay = true; }
    // A seek to the target is asked for of the player as sampled (its time unused). True when it is
    // kept instead of given to the player: while the player does not take seeks, or has not landed
    // on the seek it was given last and draws pictures (its landing will be seen) or waits on an
    // outage; a seek already kept is replaced by the newer one, whatever the player shows. The last
    // seek asked is the one that counts. Kept too while a play asked is not made yet (the position
    // the player reads may show it made), and while the pipeline is still changing state.
    [[nodiscard]] bool keep(qint64 targetMs, const Sample &player);
    // A seek to the target is asked for while the player reads the position. True when it would
    // take the player nowhere, and is not to be given: the seek given last goes there (within
    // InPlaceMs), or, with none under way, the player stands there. Qt 6.4 does nothing for a seek
    // to the position the player holds and shows no picture for it: given, it would leave a landing
    // to wait for that never comes. The last seek asked is the one that counts, so a seek kept
    // before is dropped. toTheEnd: the target is the landing of a seek to the end
    // (PlaybackRestorePolicy::headsForTheEnd), and a player past it is where that seek goes too:
    // sent back, a lecture playing its last second would play it again for as long as a key is held.
    [[nodiscard]] bool inPlace(qint64 targetMs, qint64 positionMs, bool toTheEnd = false);
    // Why a kept seek is given now.
    enum class Release {
        Landed,      // the player has landed on the seek before
        NetworkBack, // no outage is noted, and the player's landing could not be seen
        LandingWait, // no outage is noted, and no landing was seen within LandingWaitMs
        TakesSeeks,  // the player, which read unseekable when the seek was asked, takes seeks now
        Playing,     // the player, asked to play, plays
        StateMade,   // the player's pipeline has made the change of state it was making
    };
    struct Given
    {
        // -1: nothing to give now.
        qint64 targetMs = -1;
        Release release = Release::Landed;
    };

    // The player was sampled: what is to be given now of the kept seek.
    [[nodiscard]] Given observe(const Sample &sample);
    // The target of the seek kept; -1 without one.
    [[nodiscard]] qint64 keptTarget() const { return m_keptMs; }
    // Where the seeks under way take the player: the seek kept, else the one given last until the
    // player has landed on it; -1 with neither.
    [[nodiscard]] qint64 headingMs() const { return m_keptMs >= 0 ? m_keptMs : m_sentMs; }
    // The player has not landed on the seek it was given last.
    [[nodiscard]] bool settling() const { return m_sentMs >= 0; }
    // The player has shown where the seek it was given last took it, or was given none to land on.
    [[nodiscard]] bool landed() const { return m_sentMs < 0 || m_seekPictures.shown; }
    // The player's stream was replaced or let go: nothing settles and nothing is kept.
    void clear();

private:
    // The pictures shown after a seek or a play was asked for: only those that come once
    // everything shown before it has been handled show what it did.
    struct PicturesAfter
    {
        quint64 number = 0;
        bool follow = false;
        bool shown = false;

        quint64 start()
        {
            reset();
            return ++number;
        }
        void reset() { follow = shown = false; }
    };

    qint64 m_sentMs = -1;
    PicturesAfter m_seekPictures;
    bool m_atTarget = false;
    // The player's pipeline was seen making a change of state since the seek sent last was taken.
    bool m_seekChangeSeen = false;
    qint64 m_keptMs = -1;
    // When a seek kept was first seen with no outage noted; -1 while it is not.
    qint64 m_landingWaitFromMs = -1;
    // Where the player stood when it was asked to play; -1 with no play under way.
    qint64 m_playFromMs = -1;
    PicturesAfter m_playPictures;
    // The seek kept waited, after everything else, for the pipeline to make its change of state.
    bool m_waitedForStateChange = false;
    // A source, a seek or a play was given, and the player has not been sampled with no change under
    // way since.
    bool m_changeUnderWay = false;

    [[nodiscard]] bool seekLands(const Sample &sample, Release &release);
    [[nodiscard]] bool playStarts(const Sample &sample, Release &release);
    [[nodiscard]] bool landingWaitedOut(const Sample &sample, Release &release);
    [[nodiscard]] bool stateChangeMade(const Sample &sample, Release &release);
    [[nodiscard]] bool waitsForTheChange(const Sample &player) const;
    [[nodiscard]] bool playMade(qint64 positionMs) const;
    void endPlay();
};
