#include "app/StoreText.h"
#include "downloads/DownloadRecord.h"
#include "learning/CourseProgressSnapshot.h"
#include "tests/app/SettingsDamageOracle.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QThread>
#include <algorithm>
#include <array>
#include <atomic>
#include <optional>
#include <thread>

using quorin::StoreText;
using quorin::test::SettingsDamageOracle;

namespace {

const QString kUser = QStringLiteral("u-1001");

// A lecture's record as the download manager writes it: an HLS lecture with its segments, or a
// single file (an MP4, or the PDF at `file` below the origin's media folder).
QJsonObject downloadRecord(const QString &lectureId, const QString &title, int segments,
                           const QString &file = QStringLiteral("lecture.mp4"))
{
    const bool hls = segments > 0;
    const bool pdf = file.endsWith(QLatin1String(".pdf"));
    DownloadTask task;
    task.courseId = QStringLiteral("c-101");
    task.courseTitle = QStringLiteral("Mechanics");
    task.lectureId = lectureId;
    const QString folder = QStringLiteral("https://media.example/") + lectureId + QLatin1Char('/');
    task.url = hls ? folder + QStringLiteral("index.m3u8")
                   : (pdf ? QStringLiteral("https://media.example/media/") + file : folder + file);
    task.title = title;
    task.type = pdf ? QStringLiteral("PDF") : QStringLiteral("VIDEO");
    task.masterUrl = hls ? folder + QStringLiteral("master.m3u8") : QString();
    if (hls)
        task.qualityChoices = {QVariantMap{{QStringLiteral("label"), QStringLiteral("720p")},
                                           {QStringLiteral("url"), task.url},
                                           {QStringLiteral("fileSizeBytes"), 2400000},
                                           {QStringLiteral("sizeKnown"), true}}};
    task.iv = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f");
    task.isHls = hls;
    task.resourceUrls = {task.url};
    for (int segment = 0; segment < segments; ++segment)
        task.resourceUrls.append(folder + QStringLiteral("%1.ts").arg(segment));
    task.totalChunks = int(task.resourceUrls.size());
    task.currentChunk = task.totalChunks;
    task.hlsMediaSegments = segments;
    task.totalBytes = hls ? 0 : 310000;
    task.downloadedBytes = task.totalBytes;
    for (int index = 0; index < task.totalChunks; ++index)
        task.completedChunks.insert(index);
    return DownloadRecord::write(task);
}

// A record of "Continue learning", with the keys the learning controller writes.
QVariantMap activityRecord(const QString &resourceId, const QString &title, const QString &type,
                           qint64 position)
{
    return {{QStringLiteral("r_id"), resourceId},
            {QStringLiteral("c_id"), QStringLiteral("c-101")},
            {QStringLiteral("title"), title},
            {QStringLiteral("course"), QStringLiteral("Mechanics")},
            {QStringLiteral("r_type"), type},
            {QStringLiteral("url"), QStringLiteral("https://media.example/") + resourceId},
            {QStringLiteral("positionMs"), position},
            {QStringLiteral("prog"), double(position) / 600000.0},
            {QStringLiteral("watermarkEnabled"), true},
            {QStringLiteral("isShareable"), false},
            {QStringLiteral("timestamp"), QStringLiteral("2024-05-01T10:00:00Z")}};
}

// What the client keeps in its settings file: the sign-out mark standing over tokens the keychain
// kept, an earlier release's tokens beside the list, four downloads (a PDF among them, whose address
// a line feed in place of a letter of "media" cuts into a line that starts as a token's name could),
// a student's activity with a completion not yet sent and a course snapshot, and the interface's
// categories with a document's strokes.
QSettings::SettingsMap representativeValues()
{
    const QJsonArray records{downloadRecord(QStringLiteral("lec-1"), QStringLiteral("Kinematics"), 0),
                             downloadRecord(QStringLiteral("lec-2"), QStringLiteral("Forces; units = SI"), 2),
                             downloadRecord(QStringLiteral("lec-3"), QString::fromUtf8("الطاقة"), 1),
                             downloadRecord(QStringLiteral("lec-4"), QStringLiteral("Handout"), 0,
                                            QStringLiteral("pdf/handout.pdf"))};
    const QJsonArray strokes{
        QJsonObject{{QStringLiteral("page"), 0},
                    {QStringLiteral("color"), QStringLiteral("#e53935")},
                    {QStringLiteral("points"),
                     QJsonArray{QJsonObject{{QStringLiteral("x"), 12.5}, {QStringLiteral("y"), 40}},
                                QJsonObject{{QStringLiteral("x"), 80}, {QStringLiteral("y"), 42}}}}}};
    QSettings::SettingsMap values;
    values.insert(QStringLiteral("OfflineDownloads"),
                  QString::fromUtf8(QJsonDocument(records).toJson(QJsonDocument::Compact)));
    values.insert(
        QStringLiteral("accessToken"),
        QStringLiteral("eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJ1LTEwMDEifQ.q8Vw3ZtN0pLr5XkD2mYc7HbF1sGj9QeA4u"));
    values.insert(QStringLiteral("animationSpeedMultiplier"), 0.75);
    values.insert(QStringLiteral("language"), QStringLiteral("ar"));
    values.insert(QStringLiteral("refreshToken"), QStringLiteral("rt-7f3c91d2a4b84e06b5c1f0e9d8a7c6b5"));
    values.insert(QStringLiteral("signedOut"), true);
    values.insert(QStringLiteral("themeMode"), QStringLiteral("dark"));
    values.insert(QStringLiteral("watermarkLastUserId"), kUser);
    values.insert(
        QStringLiteral("learningActivity/") + kUser,
        QVariantList{
            activityRecord(QStringLiteral("r-1"), QStringLiteral("Motion"), QStringLiteral("VIDEO"), 120000),
            activityRecord(QStringLiteral("r-2"), QStringLiteral("Vectors"), QStringLiteral("PDF"), 0)});
    values.insert(QStringLiteral("learningProgressPending/") + kUser,
                  QVariantList{QVariantMap{{QStringLiteral("resourceId"), QStringLiteral("r-1")},
                                           {QStringLiteral("courseId"), QStringLiteral("c-101")},
                                           {QStringLiteral("hadPreviousRecord"), false}}});
    values.insert(QStringLiteral("courseProgressSnapshots/") + kUser,
                  QVariantMap{{QStringLiteral("c-101"), CourseProgressSnapshot::normalize({QVariantMap{
                                                            {QStringLiteral("id"), QStringLiteral("r-1")},
                                                            {QStringLiteral("completed"), true}}})}});
    values.insert(QStringLiteral("annotations_Vectors/annotationsJson"),
                  QString::fromUtf8(QJsonDocument(strokes).toJson(QJsonDocument::Compact)));
    values.insert(QStringLiteral("quiz/autoAdvance"), false);
    values.insert(QStringLiteral("video_player/volume"), 0.8);
    return values;
}

// An earlier release's file: the same values with the profile it cached for the student, whose
// enrolments name the course the records name, in the lines alone, without the check this release
// writes after them.
QByteArray earlierReleaseText()
{
    QSettings::SettingsMap values = representativeValues();
    const QString profile = QStringLiteral("profileCache/3f2a9c0d5e7b/");
    const QJsonArray enrollments{QJsonObject{
        {QStringLiteral("courseId"), QStringLiteral("c-101")},
        {QStringLiteral("course"), QJsonObject{{QStringLiteral("id"), QStringLiteral("c-101")},
                                               {QStringLiteral("title"), QStringLiteral("Mechanics")},
                                               {QStringLiteral("imageUrl"),
                                                QStringLiteral("https://media.example/lec-1/cover.png")}}}}};
    values.insert(profile + QStringLiteral("enrollments"),
                  QJsonDocument(enrollments).toJson(QJsonDocument::Compact));
    values.insert(profile + QStringLiteral("fullName"), QStringLiteral("Sara Adel"));
    return quorin::SettingsFileCodec::serialize(values);
}

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The first variant that broke an invariant, by where it stood in the text.
struct Example
{
    qsizetype at = -1;
    QByteArray description;
};

struct Tally
{
    qint64 variants = 0;
    std::array<qint64, SettingsDamageOracle::kInvariants> broken{};
    std::array<Example, SettingsDamageOracle::kInvariants> first{};

    void add(const Tally &other)
    {
        variants += other.variants;
        for (int invariant = 0; invariant < SettingsDamageOracle::kInvariants; ++invariant) {
            broken[invariant] += other.broken[invariant];
            const Example &example = other.first[invariant];
            if (example.at >= 0 && (first[invariant].at < 0 || example.at < first[invariant].at))
                first[invariant] = example;
        }
    }
};

// The written bytes from `at` on, `count` of them, replaced by `bytes` (as many or not).
QByteArray describe(const QByteArray &written, qsizetype at, qsizetype count, const QByteArray &bytes)
{
    const qsizetype from = std::max<qsizetype>(0, at - 24);
    const QByteArray what = count == 0 ? "0x" + bytes.toHex() + " put in"
                            : bytes.isEmpty()
                                ? QByteArray::number(count) + " byte(s) taken out"
                                : QByteArray::number(count) + " byte(s) made 0x" + bytes.toHex();
    return what + " at " + QByteArray::number(at) + " in \"" +
           written.mid(from, at - from).toPercentEncoding() + "[" +
           written.mid(at, count).toPercentEncoding() + "]" +
           written.mid(at + count, 24).toPercentEncoding() + "\"";
}

// The bytes put in before each byte: a line feed, what starts a value, a header, a name, a quoted
// stretch, an escape and an escaped character, a NUL, and what starts a comment, for Qt's reader and
// for others. Every value of a byte costs a second of the whole sweep; these are the ones whose
// meaning to the reader differs.
constexpr char kPutIn[] = {'\n', '=', '[', 'a', '"', '\\', '%', '\0', ';', '#'};

// Damage a text already holds before the sweep damages it again: its bytes from `at` on replaced by as
// many others.
struct Predamage
{
    qsizetype at = 0;
    QByteArray bytes;

    [[nodiscard]] QByteArray appliedTo(QByteArray text) const
    {
        return text.replace(at, bytes.size(), bytes);
    }
};

// Every byte from `first` up to `end` replaced by each of its one-bit flips, NUL, 0xFF, LF and CR, and
// taken out; every pair of neighbouring bytes starting there both replaced by NUL, 0xFF, 0x01 or one of
// the line feed's one-bit flips; each byte of kPutIn put in before every byte there (and at the end of
// the text, when the stretch ends there). The written text's bytes are judged damaged from the first
// the damage or the predamage reached up to the last.
Tally sweep(const SettingsDamageOracle &oracle, qsizetype first, qsizetype end,
            const std::optional<Predamage> &predamage = std::nullopt)
{
    const QByteArray &written = oracle.written();
    const QByteArray base = predamage ? predamage->appliedTo(written) : written;
    QByteArray damaged = base;
    Tally tally;
    const auto judgeText = [&](const QByteArray &text, qsizetype at, qsizetype count,
                               const QByteArray &bytes) {
        ++tally.variants;
        qsizetype from = at;
        qsizetype to = at + count;
        if (predamage) {
            from = std::min(from, predamage->at);
            to = std::max(to, predamage->at + predamage->bytes.size());
        }
        const int bits = oracle.broken(text, from, to);
        for (int invariant = 0; invariant < SettingsDamageOracle::kInvariants; ++invariant) {
            if (!(bits & (1 << invariant)))
                continue;
            if (tally.broken[invariant]++ == 0)
                tally.first[invariant] = {at, describe(base, at, count, bytes)};
        }
    };
    const auto judge = [&](qsizetype at, qsizetype count, char value) {
        judgeText(damaged, at, count, QByteArray(1, value));
    };
    const auto putIn = [&](qsizetype at) {
        for (const char value : kPutIn) {
            QByteArray text = base;
            text.insert(at, value);
            judgeText(text, at, 0, QByteArray(1, value));
        }
    };
    QList<char> pairValues{'\0', '\xff', '\x01'};
    for (int bit = 0; bit < 8; ++bit)
        pairValues.append(char('\n' ^ (1 << bit)));
    for (qsizetype at = first; at < end; ++at) {
        const char original = base.at(at);
        QList<char> values;
        for (int bit = 0; bit < 8; ++bit)
            values.append(char(uchar(original) ^ (1u << bit)));
        for (const char value : {'\0', '\xff', '\n', '\r'}) {
            if (value != original && !values.contains(value))
                values.append(value);
        }
        for (const char value : std::as_const(values)) {
            damaged[at] = value;
            judge(at, 1, value);
        }
        damaged[at] = original;
        judgeText(QByteArray(base).remove(at, 1), at, 1, {});
        putIn(at);
        if (at + 1 >= base.size())
            continue;
        for (const char value : std::as_const(pairValues)) {
            if (original == value && base.at(at + 1) == value)
                continue;
            damaged[at] = value;
            damaged[at + 1] = value;
            judge(at, 2, value);
        }
        damaged[at] = original;
        damaged[at + 1] = base.at(at + 1);
    }
    if (end == base.size())
        putIn(end);
    return tally;
}

// Where the line that starts with the bytes starts in the text.
qsizetype lineStartOf(const QByteArray &text, const QByteArray &start)
{
    return text.indexOf('\n' + start) + 1;
}

// Qt's reader of a damaged value warns of each type it cannot make; the sweep makes thousands.
std::atomic<qint64> warningsDropped{0};

void dropWarnings(QtMsgType type, const QMessageLogContext &, const QString &)
{
    if (type == QtWarningMsg)
        ++warningsDropped;
}

// Writes the text to a fuzz seed's path when the variable names one.
void writeSeedWhenAsked(const char *variable, const QByteArray &text)
{
    if (const QString out = qEnvironmentVariable(variable); !out.isEmpty()) {
        QFile file(out);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(text), text.size());
    }
}

} // namespace

Q_DECLARE_METATYPE(std::optional<Predamage>)

// The settings text the client writes, and an earlier release's with its tokens beside the list,
// damaged at every byte and every pair of neighbouring bytes, with bytes taken out and put in, read
// by the store's own reader and judged by the owners' own rules.
class tst_SettingsDamageSweep : public QObject
{
    Q_OBJECT

    std::unique_ptr<SettingsDamageOracle> m_thisRelease;
    std::unique_ptr<SettingsDamageOracle> m_earlierRelease;

private Q_SLOTS:
    void initTestCase()
    {
        m_thisRelease = std::make_unique<SettingsDamageOracle>(StoreText::written(representativeValues()),
                                                               &DownloadRecord::vaultKeysOf);
        m_earlierRelease =
            std::make_unique<SettingsDamageOracle>(earlierReleaseText(), &DownloadRecord::vaultKeysOf);
        for (const SettingsDamageOracle *oracle : {m_thisRelease.get(), m_earlierRelease.get()}) {
            QVERIFY2(oracle->fault().isEmpty(), qPrintable(oracle->fault()));
            QCOMPARE(oracle->broken(oracle->written(), 0, 0), 0);
        }
        QVERIFY(m_thisRelease->written().contains("/media/pdf/handout.pdf"));
        QVERIFY(m_earlierRelease->written().contains("}]\"\naccessToken="));
    }

    // The fuzz target starts from the same texts.
    void theFuzzSeedsAreTheTextsTheClientsWrite()
    {
        writeSeedWhenAsked("QUORIN_SETTINGS_FUZZ_SEED_OUT", m_thisRelease->written());
        writeSeedWhenAsked("QUORIN_SETTINGS_EARLIER_FUZZ_SEED_OUT", m_earlierRelease->written());
        QVERIFY2(contentOf(QStringLiteral(QUORIN_SETTINGS_FUZZ_SEED)) == m_thisRelease->written(),
                 "the fuzz seed is not the text the client writes now: run this test with "
                 "QUORIN_SETTINGS_FUZZ_SEED_OUT set to the seed's path");
        QVERIFY2(contentOf(QStringLiteral(QUORIN_SETTINGS_EARLIER_FUZZ_SEED)) == m_earlierRelease->written(),
                 "the earlier release's fuzz seed is not the text made here: run this test with "
                 "QUORIN_SETTINGS_EARLIER_FUZZ_SEED_OUT set to the seed's path");
    }

    void everyDamageKeepsTheInvariants_data()
    {
        QTest::addColumn<bool>("thisRelease");
        // The bytes damaged again, and the damage the text holds before.
        QTest::addColumn<qsizetype>("first");
        QTest::addColumn<qsizetype>("end");
        QTest::addColumn<std::optional<Predamage>>("predamage");
        QTest::newRow("the text this release writes")
            << true << qsizetype(0) << m_thisRelease->written().size() << std::optional<Predamage>();
        QTest::newRow("an earlier release's text, its tokens beside the list")
            << false << qsizetype(0) << m_earlierRelease->written().size() << std::optional<Predamage>();
        // Two damages: a token's line made a comment (its first byte ";", or "#", which Qt's reader
        // reads as a name's), and every damage of the line after it, which the reading sees.
        const QByteArray &earlier = m_earlierRelease->written();
        for (const char *token : {"accessToken=", "refreshToken="}) {
            const qsizetype line = lineStartOf(earlier, token);
            const qsizetype next = earlier.indexOf('\n', line) + 1;
            for (const char *comment : {";", "#"}) {
                QTest::addRow("an earlier release's text, its %s line made a comment by %s, the line after "
                              "it damaged",
                              token, comment)
                    << false << next << earlier.indexOf('\n', next) + 1
                    << std::optional<Predamage>(Predamage{line, comment});
            }
        }
        // Two damages: a token copied into the learning activity's line, and every damage of the
        // token's own line, its "=" taken out or damaged into a name's character among them.
        const QByteArray &written = m_thisRelease->written();
        const qsizetype activity = written.indexOf("[learningActivity]\n") + 40;
        for (const QString &token : {QStringLiteral("accessToken"), QStringLiteral("refreshToken")}) {
            const QByteArray line = token.toLatin1() + '=';
            const qsizetype start = lineStartOf(written, line);
            const qsizetype lineEnd = written.indexOf('\n', start) + 1;
            QTest::addRow("this release's text, its %s copied into the activity, its line damaged",
                          qPrintable(token))
                << true << start << lineEnd
                << std::optional<Predamage>(
                       Predamage{activity, representativeValues().value(token).toString().toLatin1()});
        }
    }

    void everyDamageKeepsTheInvariants()
    {
        QFETCH(bool, thisRelease);
        QFETCH(qsizetype, first);
        QFETCH(qsizetype, end);
        QFETCH(std::optional<Predamage>, predamage);
        const SettingsDamageOracle &oracle = thisRelease ? *m_thisRelease : *m_earlierRelease;
        QElapsedTimer timer;
        timer.start();
        const qsizetype size = end - first;
        // The variants are many and independent: the processors this process may use share them.
        const int threads = std::clamp(QThread::idealThreadCount(), 1, 4);
        QList<Tally> tallies(threads);
        warningsDropped = 0;
        QtMessageHandler previous = qInstallMessageHandler(dropWarnings);
        {
            std::vector<std::jthread> workers;
            for (int thread = 0; thread < threads; ++thread) {
                workers.emplace_back([&, thread] {
                    tallies[thread] = sweep(oracle, first + size * thread / threads,
                                            first + size * (thread + 1) / threads, predamage);
                });
            }
        }
        qInstallMessageHandler(previous);
        Tally total;
        for (const Tally &tally : std::as_const(tallies))
            total.add(tally);
        qInfo("%lld bytes, %lld damaged texts on %d threads in %lld ms (%lld warnings of Qt's value reader)",
              qint64(size), total.variants, threads, qint64(timer.elapsed()), qint64(warningsDropped.load()));
        for (int invariant = 0; invariant < SettingsDamageOracle::kInvariants; ++invariant) {
            const char *name = SettingsDamageOracle::nameOf(SettingsDamageOracle::Invariant(invariant));
            if (total.broken[invariant] != 0)
                qWarning("%s: broken by %lld, first %s", name, total.broken[invariant],
                         total.first[invariant].description.constData());
        }
        QVERIFY(
            std::all_of(total.broken.cbegin(), total.broken.cend(), [](qint64 count) { return count == 0; }));
    }
};

QTEST_GUILESS_MAIN(tst_SettingsDamageSweep)
#include "tst_SettingsDamageSweep.moc"
