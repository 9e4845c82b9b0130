#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

// What the course page decides about one item record of a course (a lecture video, a PDF or a
// quiz, as the course controller delivers it): what its tile tells about it (the quiz's mode,
// format and question count, the size, duration and page count shown) and what it offers to
// download (the downloadable renditions, their summary and the quality choices). Pure functions
// of the record, keeping nothing; the page reaches them as the singleton of the same name and
// composes its own texts from the answers. GUI thread only (the page's), like its callers.
class CourseResourceRules : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("QML.Element", "CourseResourceRules")
    Q_CLASSINFO("QML.Singleton", "true")

public:
    using QObject::QObject;

    // `type`, or "VIDEO" when the record has none.
    [[nodiscard]] Q_INVOKABLE QString itemType(const QVariantMap &item) const;
    // The first non-zero of `fileSizeBytes` and `fileSize`; 0 when neither gives a number.
    [[nodiscard]] Q_INVOKABLE double itemSizeBytes(const QVariantMap &item) const;

    // The quiz's mode (`_quizType`, else `quizType`) is "TIMED", in any letter case.
    [[nodiscard]] Q_INVOKABLE bool quizTimed(const QVariantMap &item) const;
    // A whole number of questions, or -1 when the record tells none.
    [[nodiscard]] Q_INVOKABLE int quizQuestionCount(const QVariantMap &item) const;
    // "MIXED", "WRITTEN", "MCQ", or "" when the record names no format.
    [[nodiscard]] Q_INVOKABLE QString quizFormat(const QVariantMap &item) const;

    // What the tile's metadata line shows; 0 for what it leaves out. A video with downloadable
    // renditions shows no size: its top-level size is usually one rendition's.
    [[nodiscard]] Q_INVOKABLE double shownSizeBytes(const QVariantMap &item) const;
    // A video's duration; a quiz's only when it is timed.
    [[nodiscard]] Q_INVOKABLE double shownDurationSeconds(const QVariantMap &item) const;
    [[nodiscard]] Q_INVOKABLE double shownPageCount(const QVariantMap &item) const;

    // The rendition entries a video can be downloaded in: those of `playback.downloads` when the
    // record has that list (even empty), else of `videoRenditions`, that name a location.
    [[nodiscard]] Q_INVOKABLE QVariantList videoDownloads(const QVariantMap &item) const;
    // {count, minimumBytes, maximumBytes} of a video's downloads, or an empty map when it has none
    // or one of them has no size: a partly unknown set is never summarised.
    [[nodiscard]] Q_INVOKABLE QVariantMap downloadSummary(const QVariantMap &item) const;
    // The quality choices offered for a video played from resourceUrl: one {label, url,
    // fileSizeBytes, sizeKnown} per download, its location made absolute on resourceUrl's origin,
    // or the single "Original" choice of resourceUrl when no download gives a usable location.
    [[nodiscard]] Q_INVOKABLE QVariantList qualityChoices(const QVariantMap &item,
                                                          const QString &resourceUrl) const;

    // The choices a video played from videoUrl offers from its rendition entries: one {label, url,
    // fileSizeBytes, sizeKnown} per entry that names a usable location, by the rules of
    // qualityChoices, in the entries' order and with no "Original" stand-in.
    [[nodiscard]] Q_INVOKABLE QVariantList renditionChoices(const QVariantList &renditions,
                                                            const QString &videoUrl) const;
    // The player's list: the automatic entry {label "Auto", url videoUrl} and the rendition
    // choices, ordered by orderedQualities.
    [[nodiscard]] Q_INVOKABLE QVariantList playbackQualities(const QVariantList &renditions,
                                                             const QString &videoUrl) const;
    // "Auto" first, then the entries whose label begins with a number, highest first. An entry
    // without a number keeps its place among the others ("Original" ranks with none), and equal
    // numbers keep their order: the order is deterministic whatever the labels.
    [[nodiscard]] Q_INVOKABLE QVariantList orderedQualities(const QVariantList &qualities) const;
    // The player's list while the lecture's downloaded copy plays, made in the quality labelled
    // copyLabel (empty when unknown): the list as it is when an entry carries that label, else the
    // list and an entry for the copy {label copyLabel, url "", downloadedCopy true}, which can show
    // what plays and names nothing to switch to.
    [[nodiscard]] Q_INVOKABLE QVariantList qualitiesWithDownloadedCopy(const QVariantList &qualities,
                                                                       const QString &copyLabel) const;
    // The entries that can be downloaded: a label other than "auto" in any letter case and a
    // non-empty url, in their order.
    [[nodiscard]] Q_INVOKABLE QVariantList downloadableQualities(const QVariantList &qualities) const;
    // Whether the player streams url as HLS: it contains ".m3u8" or "playlist", as written.
    [[nodiscard]] Q_INVOKABLE bool isHlsUrl(const QString &url) const;

    // "http://" or "https://" (as written) and the host of url; empty for any other url.
    [[nodiscard]] static QString originOf(const QString &url);
    // Whether a location is absolute: it begins with "http://" or "https://" in any letter case.
    [[nodiscard]] static bool isAbsoluteLocation(const QString &location);
};
