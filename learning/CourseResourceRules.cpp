#include "learning/CourseResourceRules.h"

#include "learning/CourseOutline.h"

#include <QStringList>
#include <algorithm>
#include <cmath>

namespace {

const QString kType = QStringLiteral("type");
const QString kVideo = QStringLiteral("VIDEO");
const QString kPdf = QStringLiteral("PDF");
const QString kQuiz = QStringLiteral("QUIZ");
const QString kTimed = QStringLiteral("TIMED");
const QString kMixed = QStringLiteral("MIXED");
const QString kWritten = QStringLiteral("WRITTEN");
const QString kMcq = QStringLiteral("MCQ");
const QString kDurationSeconds = QStringLiteral("durationSeconds");
const QString kQuestions = QStringLiteral("questions");
const QString kLabel = QStringLiteral("label");
const QString kQuality = QStringLiteral("quality");
const QString kUrl = QStringLiteral("url");
const QString kFileSizeBytes = QStringLiteral("fileSizeBytes");
const QString kSizeKnown = QStringLiteral("sizeKnown");
const QString kAuto = QStringLiteral("Auto");
const QStringList kHttpSchemes{QStringLiteral("https://"), QStringLiteral("http://")};

bool isList(const QVariant &value)
{
    return value.typeId() == QMetaType::QVariantList || value.typeId() == QMetaType::QStringList;
}

bool isMap(const QVariant &value)
{
    return value.typeId() == QMetaType::QVariantMap;
}

// Missing, null or the empty text: a candidate that is not there at all.
bool isAbsent(const QVariant &value)
{
    return !value.isValid() || value.isNull() ||
           (value.typeId() == QMetaType::QString && value.toString().isEmpty());
}

QString textOf(const QVariant &value)
{
    return isAbsent(value) ? QString() : value.toString();
}

double positiveOrZero(double number)
{
    return std::isfinite(number) && number > 0 ? number : 0;
}

// The first of the keys whose value reads as a finite number other than 0; 0 when none does.
double firstNonZero(const QVariantMap &map, const QStringList &keys)
{
    for (const QString &key : keys) {
        const double number = quorin::CourseOutline::numericReading(map.value(key));
        if (std::isfinite(number) && number != 0)
            return number;
    }
    return 0;
}

double entrySizeBytes(const QVariantMap &entry)
{
    return firstNonZero(entry, {kFileSizeBytes, QStringLiteral("fileSize"), QStringLiteral("mp4FileSize")});
}

// The rendition's location: `url`, else `hlsUrl`, else `hlsPlaylistKey`.
QString entryLocation(const QVariantMap &entry)
{
    for (const char *key : {"url", "hlsUrl", "hlsPlaylistKey"}) {
        const QString location = textOf(entry.value(QLatin1String(key))).trimmed();
        if (!location.isEmpty())
            return location;
    }
    return {};
}

QString labelOf(const QVariant &entry)
{
    return isMap(entry) ? textOf(entry.toMap().value(kLabel)) : QString();
}

// The whole number a label begins with ("1080p" gives 1080), or -1 when it begins with no digit.
qint64 leadingNumber(const QString &label)
{
    qsizetype end = 0;
    while (end < label.size() && end < 15 && label.at(end).isDigit() && label.at(end).unicode() < 128)
        ++end;
    return end == 0 ? -1 : label.left(end).toLongLong();
}

// The value of a format candidate as compared: trimmed and upper-cased.
QString formatWord(const QVariant &value)
{
    return textOf(value).trimmed().toUpper();
}

void collectFormat(QStringList &found, const QString &word)
{
    if ((word == kMcq || word == kWritten) && !found.contains(word))
        found.append(word);
}

} // namespace

QString CourseResourceRules::itemType(const QVariantMap &item) const
{
    const QVariant type = item.value(kType);
    return quorin::CourseOutline::isEmptyValue(type) ? kVideo : type.toString();
}

double CourseResourceRules::itemSizeBytes(const QVariantMap &item) const
{
    return firstNonZero(item, {kFileSizeBytes, QStringLiteral("fileSize")});
}

bool CourseResourceRules::quizTimed(const QVariantMap &item) const
{
    QVariant mode = item.value(QStringLiteral("_quizType"));
    if (quorin::CourseOutline::isEmptyValue(mode))
        mode = item.value(QStringLiteral("quizType"));
    return !quorin::CourseOutline::isEmptyValue(mode) && mode.toString().trimmed().toUpper() == kTimed;
}

int CourseResourceRules::quizQuestionCount(const QVariantMap &item) const
{
    for (const char *key : {"questionCount", "questionsCount", "totalQuestions"}) {
        const QVariant candidate = item.value(QLatin1String(key));
        if (isAbsent(candidate))
            continue;
        const double number = quorin::CourseOutline::numericReading(candidate);
        if (std::isfinite(number) && number >= 0)
            return int(std::floor(number));
    }
    const QVariant counts = item.value(QStringLiteral("_count"));
    if (isMap(counts) && counts.toMap().contains(kQuestions)) {
        const QVariant counted = counts.toMap().value(kQuestions);
        // Here a null or empty count means none were counted.
        const double number = isAbsent(counted) ? 0 : quorin::CourseOutline::numericReading(counted);
        if (std::isfinite(number) && number >= 0)
            return int(std::floor(number));
    }
    const QVariant questions = item.value(kQuestions);
    if (isList(questions))
        return int(questions.toList().size());
    return -1;
}

QString CourseResourceRules::quizFormat(const QVariantMap &item) const
{
    QVariant stated = item.value(QStringLiteral("questionFormat"));
    if (quorin::CourseOutline::isEmptyValue(stated))
        stated = item.value(QStringLiteral("format"));
    const QString explicitWord = formatWord(stated);
    if (explicitWord == kMixed)
        return kMixed;
    QStringList found;
    collectFormat(found, explicitWord);
    for (const QVariant &type : item.value(QStringLiteral("questionTypes")).toList())
        collectFormat(found, formatWord(type));
    for (const QVariant &question : item.value(kQuestions).toList()) {
        if (isMap(question))
            collectFormat(found, formatWord(question.toMap().value(kType)));
    }
    if (found.size() > 1)
        return kMixed;
    return found.isEmpty() ? QString() : found.first();
}

double CourseResourceRules::shownSizeBytes(const QVariantMap &item) const
{
    const QString type = itemType(item);
    if (type == kQuiz)
        return 0;
    const double size = positiveOrZero(itemSizeBytes(item));
    if (size > 0 && type == kVideo && !videoDownloads(item).isEmpty())
        return 0;
    return size;
}

double CourseResourceRules::shownDurationSeconds(const QVariantMap &item) const
{
    const QString type = itemType(item);
    if (type != kVideo && !(type == kQuiz && quizTimed(item)))
        return 0;
    return positiveOrZero(quorin::CourseOutline::numericReading(item.value(kDurationSeconds)));
}

double CourseResourceRules::shownPageCount(const QVariantMap &item) const
{
    if (itemType(item) != kPdf)
        return 0;
    return positiveOrZero(quorin::CourseOutline::numericReading(item.value(QStringLiteral("pageCount"))));
}

QVariantList CourseResourceRules::videoDownloads(const QVariantMap &item) const
{
    const QVariant playback = item.value(QStringLiteral("playback"));
    const QVariant downloads =
        isMap(playback) ? playback.toMap().value(QStringLiteral("downloads")) : QVariant();
    const QVariant candidates = isList(downloads) ? downloads : item.value(QStringLiteral("videoRenditions"));
    QVariantList kept;
    for (const QVariant &entry : candidates.toList()) {
        if (isMap(entry) && !entryLocation(entry.toMap()).isEmpty())
            kept.append(entry);
    }
    return kept;
}

QVariantMap CourseResourceRules::downloadSummary(const QVariantMap &item) const
{
    if (itemType(item) != kVideo)
        return {};
    const QVariantList downloads = videoDownloads(item);
    if (downloads.isEmpty())
        return {};
    double minimum = 0;
    double maximum = 0;
    for (qsizetype index = 0; index < downloads.size(); ++index) {
        const double size = positiveOrZero(entrySizeBytes(downloads.at(index).toMap()));
        if (size <= 0)
            return {};
        minimum = index == 0 ? size : std::min(minimum, size);
        maximum = index == 0 ? size : std::max(maximum, size);
    }
    return {{QStringLiteral("count"), int(downloads.size())},
            {QStringLiteral("minimumBytes"), minimum},
            {QStringLiteral("maximumBytes"), maximum}};
}

QVariantList CourseResourceRules::qualityChoices(const QVariantMap &item, const QString &resourceUrl) const
{
    QVariantList choices = renditionChoices(videoDownloads(item), resourceUrl);
    if (choices.isEmpty()) {
        const double size = positiveOrZero(itemSizeBytes(item));
        choices.append(QVariantMap{
            {kLabel, tr("Original")}, {kUrl, resourceUrl}, {kFileSizeBytes, size}, {kSizeKnown, size > 0}});
    }
    return choices;
}

QVariantList CourseResourceRules::renditionChoices(const QVariantList &renditions,
                                                   const QString &videoUrl) const
{
    const QString origin = originOf(videoUrl);
    QVariantList choices;
    for (const QVariant &value : renditions) {
        if (!isMap(value))
            continue;
        const QVariantMap entry = value.toMap();
        QString location = entryLocation(entry);
        if (location.isEmpty())
            continue;
        if (!isAbsoluteLocation(location)) {
            // Without an origin a relative location names nothing the manager could fetch.
            if (origin.isEmpty())
                continue;
            location = origin + QLatin1Char('/') +
                       (location.startsWith(QLatin1Char('/')) ? location.mid(1) : location);
        }
        QString label = textOf(entry.value(kLabel));
        if (label.trimmed().isEmpty()) {
            const QString quality = textOf(entry.value(kQuality)).trimmed();
            label = quality.isEmpty() ? tr("Original") : quality + QLatin1Char('p');
        }
        const double size = positiveOrZero(entrySizeBytes(entry));
        choices.append(
            QVariantMap{{kLabel, label}, {kUrl, location}, {kFileSizeBytes, size}, {kSizeKnown, size > 0}});
    }
    return choices;
}

QVariantList CourseResourceRules::playbackQualities(const QVariantList &renditions,
                                                    const QString &videoUrl) const
{
    QVariantList qualities{QVariantMap{{kLabel, kAuto}, {kUrl, videoUrl}}};
    qualities.append(renditionChoices(renditions, videoUrl));
    return orderedQualities(qualities);
}

QVariantList CourseResourceRules::orderedQualities(const QVariantList &qualities) const
{
    QVariantList automatic;
    QVariantList rest;
    for (const QVariant &entry : qualities)
        (labelOf(entry) == kAuto ? automatic : rest).append(entry);
    // The numbered entries are sorted among the places they hold; the others stay where they are.
    QList<qsizetype> places;
    QVariantList numbered;
    for (qsizetype index = 0; index < rest.size(); ++index) {
        if (leadingNumber(labelOf(rest.at(index))) >= 0) {
            places.append(index);
            numbered.append(rest.at(index));
        }
    }
    std::stable_sort(numbered.begin(), numbered.end(), [](const QVariant &left, const QVariant &right) {
        return leadingNumber(labelOf(left)) > leadingNumber(labelOf(right));
    });
    for (qsizetype index = 0; index < places.size(); ++index)
        rest[places.at(index)] = numbered.at(index);
    return automatic + rest;
}

QVariantList CourseResourceRules::qualitiesWithDownloadedCopy(const QVariantList &qualities,
                                                              const QString &copyLabel) const
{
    const bool listed = !copyLabel.isEmpty() &&
                        std::any_of(qualities.cbegin(), qualities.cend(),
                                    [&](const QVariant &entry) { return labelOf(entry) == copyLabel; });
    if (listed)
        return qualities;
    return qualities + QVariantList{QVariantMap{
                           {kLabel, copyLabel}, {kUrl, QString()}, {QStringLiteral("downloadedCopy"), true}}};
}

QVariantList CourseResourceRules::downloadableQualities(const QVariantList &qualities) const
{
    QVariantList kept;
    for (const QVariant &entry : qualities) {
        if (!isMap(entry))
            continue;
        if (labelOf(entry).compare(kAuto, Qt::CaseInsensitive) == 0 ||
            textOf(entry.toMap().value(kUrl)).isEmpty())
            continue;
        kept.append(entry);
    }
    return kept;
}

bool CourseResourceRules::isHlsUrl(const QString &url) const
{
    return url.contains(QLatin1String(".m3u8")) || url.contains(QLatin1String("playlist"));
}

QString CourseResourceRules::originOf(const QString &url)
{
    for (const QString &scheme : kHttpSchemes) {
        if (!url.startsWith(scheme, Qt::CaseInsensitive))
            continue;
        const QString rest = url.mid(scheme.size());
        const QString host = rest.left(rest.indexOf(QLatin1Char('/')));
        return host.isEmpty() ? QString() : url.left(scheme.size()) + host;
    }
    return {};
}

bool CourseResourceRules::isAbsoluteLocation(const QString &location)
{
    for (const QString &scheme : kHttpSchemes) {
        if (location.startsWith(scheme, Qt::CaseInsensitive))
            return true;
    }
    return false;
}
