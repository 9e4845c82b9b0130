/*
 * Checks the rules that turn one course item's record into what the course page and the player
 * show: question counts, quiz format and mode, metadata facts, download totals and lists of video
 * qualities. Rows are short JSON texts that record() parses before they reach the shared m_rules
 * object, and compareChoices() checks the quality lists that come back. Many values may sit under
 * several keys, so much of the tables settles which key wins and which values are passed over.
 * Relative rendition locations depend on the origin of the resource's url, a rule tested on its
 * own at the end.
 */
#include "learning/CourseResourceRules.h"

#include <QJsonDocument>
#include <QTest>

// The course page's decisions about one item record, read from records written as the backend
// writes them (JSON numbers arrive as doubles, as they do from the page's scripts).
class tst_CourseResourceRules : public QObject
{
    Q_OBJECT

    CourseResourceRules m_rules;

    // JSON written with single quotes, which the records' texts never hold.
    static QVariantMap record(const QString &json)
    {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(
            QString(json).replace(QLatin1Char('\''), QLatin1Char('"')).toUtf8(), &error);
        // A malformed row stops the whole run. Otherwise an empty map would reach the rule, and
        // rows that expect an empty result would pass by mistake.
        if (error.error != QJsonParseError::NoError)
            qFatal("tst_CourseResourceRules: bad record %s: %s", qPrintable(json),
                   qPrintable(error.errorString()));
        // JSON that parses but is not an object becomes an empty map here, so callers with a bare
        // list or value wrap it in an object first.
        return document.toVariant().toMap();
    }

    static constexpr double kMiB = 1024.0 * 1024.0;

    // Each choice against its row of {label, url, size}; a size of 0 is an unknown one.
    static void compareChoices(const QVariantList &built, const QVariantList &expected)
    {
        // at(index) on a shorter list would be out of range, so the lengths are checked first. A
        // failed QCOMPARE returns from this helper only: the test is marked as failed, but the
        // calling slot goes on.
        QCOMPARE(built.size(), expected.size());
        for (qsizetype index = 0; index < built.size(); ++index) {
            const QVariantMap choice = built.at(index).toMap();
            const QVariantList row = expected.at(index).toList();
            QCOMPARE(choice.value(QStringLiteral("label")).toString(), row.at(0).toString());
            QCOMPARE(choice.value(QStringLiteral("url")).toString(), row.at(1).toString());
            QCOMPARE(choice.value(QStringLiteral("fileSizeBytes")).toDouble(), row.at(2).toDouble());
            // sizeKnown has to agree with the size: true exactly when the row gives more than 0. A
            // choice without fileSizeBytes also reads as 0 in the line above.
            QCOMPARE(choice.value(QStringLiteral("sizeKnown")).toBool(), row.at(2).toDouble() > 0);
        }
    }

private Q_SLOTS:
    void questionCount_data()
    {
        QTest::addColumn<QString>("item");
        // -1 stands for an unknown count and has to stay apart from 0, which is a stated count.
        QTest::addColumn<int>("count");
        // 'x' is no number, so the search moves on; 7.9 is cut to 7, not rounded to 8.
        QTest::newRow("a non-number skipped for the next")
            << "{'questionCount': 'x', 'totalQuestions': 7.9}" << 7;
        QTest::newRow("a negative skipped") << "{'questionCount': -2, 'questionsCount': 4}" << 4;
        // Null and empty text must not be read as 0, or the search would stop before it reaches
        // '5', which is accepted although it is text.
        QTest::newRow("null and empty text skipped")
            << "{'questionCount': null, 'questionsCount': '', 'totalQuestions': '5'}" << 5;
        // A stated 0 is an answer and wins over the two listed questions.
        QTest::newRow("zero counts") << "{'questionCount': 0, 'questions': [{}, {}]}" << 0;
        QTest::newRow("the counted questions") << "{'_count': {'questions': 12}}" << 12;
        // Inside _count a null means 0 and ends the search, unlike a null questionCount, which is
        // passed over.
        QTest::newRow("a null counted number is 0")
            << "{'_count': {'questions': null}, 'questions': [{}]}" << 0;
        // 'many' cannot be read as a number, so the length of the list, 1, is used instead.
        QTest::newRow("an unreadable counted number")
            << "{'_count': {'questions': 'many'}, 'questions': [{}]}" << 1;
        QTest::newRow("the list alone") << "{'questions': [{}, {}, {}]}" << 3;
        QTest::newRow("none") << "{'title': 'Quiz'}" << -1;
        // The text has three characters, so a rule that took the length of any value would give 3
        // here.
        QTest::newRow("a text is no list") << "{'questions': 'abc'}" << -1;
    }

    void questionCount()
    {
        QFETCH(QString, item);
        QFETCH(int, count);
        QCOMPARE(m_rules.quizQuestionCount(record(item)), count);
    }

    void formatAndMode_data()
    {
        QTest::addColumn<QString>("item");
        // An empty format means that no known one was found. The mode comes from other keys of the
        // same record, so one table serves both rules.
        QTest::addColumn<QString>("format");
        QTest::addColumn<bool>("timed");
        // Words are trimmed and compared without regard to case. Taken as written, these two would
        // count as different formats and give MIXED.
        QTest::newRow("one format in two spellings") << "{'questions': [{'type': 'mcq '}, {'type': 'MCQ'}]}"
                                                     << "MCQ" << false;
        QTest::newRow("two formats") << "{'questionTypes': ['MCQ', 'written']}"
                                     << "MIXED" << false;
        QTest::newRow("stated mixed wins") << "{'format': 'mixed', 'questions': [{'type': 'MCQ'}]}"
                                           << "MIXED" << false;
        // The stated format is counted together with the listed types: WRITTEN and MCQ make two,
        // hence MIXED.
        QTest::newRow("stated and listed") << "{'questionFormat': 'WRITTEN', 'questions': [{'type': 'MCQ'}]}"
                                           << "MIXED" << false;
        QTest::newRow("written alone") << "{'questionFormat': ' written', '_quizType': 'timed'}"
                                       << "WRITTEN" << true;
        // Unknown words are ignored altogether. The two here differ from each other, yet they do
        // not add up to MIXED.
        QTest::newRow("unknown words") << "{'format': 'essay', 'questionTypes': ['TRUE_FALSE']}"
                                       << "" << false;
        // Once _quizType is there it settles the mode, even by saying ORDINARY; the TIMED in
        // quizType is then not used.
        QTest::newRow("server mode first") << "{'_quizType': 'ORDINARY', 'quizType': 'TIMED'}"
                                           << "" << false;
        QTest::newRow("the other mode key") << "{'quizType': 'TIMED'}"
                                            << "" << true;
        QTest::newRow("no data") << "{}"
                                 << "" << false;
    }

    void formatAndMode()
    {
        QFETCH(QString, item);
        QFETCH(QString, format);
        QFETCH(bool, timed);
        const QVariantMap parsed = record(item);
        QCOMPARE(m_rules.quizFormat(parsed), format);
        QCOMPARE(m_rules.quizTimed(parsed), timed);
    }

    // What the tile's metadata line shows of a record; 0 for what it leaves out.
    void shownFacts_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<double>("size");
        QTest::addColumn<double>("duration");
        QTest::addColumn<double>("pages");
        // A rendition with a location hides the file size, while the duration is still shown.
        QTest::newRow("a sized video with renditions")
            << "{'type': 'VIDEO', 'fileSizeBytes': 5000, 'durationSeconds': 90, 'videoRenditions': "
               "[{'hlsPlaylistKey': '/a/240p.m3u8'}]}"
            << 0.0 << 90.0 << 0.0;
        // This rendition has a label but no location, so it does not count and the size of 5000
        // stays. The record names no type and is treated as a video, which is why its duration is
        // shown.
        QTest::newRow("a sized video without renditions")
            << "{'fileSize': 5000, 'durationSeconds': 90, 'videoRenditions': [{'label': '720p'}]}" << 5000.0
            << 90.0 << 0.0;
        QTest::newRow("a video without either") << "{'type': 'VIDEO'}" << 0.0 << 0.0 << 0.0;
        // A size of 0 counts as not given, so fileSize supplies the 700.
        QTest::newRow("the first non-zero size")
            << "{'type': 'PDF', 'fileSizeBytes': 0, 'fileSize': 700, 'pageCount': 1}" << 700.0 << 0.0 << 1.0;
        QTest::newRow("a PDF has no duration")
            << "{'type': 'PDF', 'durationSeconds': 30}" << 0.0 << 0.0 << 0.0;
        // A quiz shows its duration only when timed: 5400 here, nothing in the next row. Its file
        // size of 10 is left out.
        QTest::newRow("a timed quiz's duration")
            << "{'type': 'QUIZ', '_quizType': 'TIMED', 'durationSeconds': 5400, 'fileSize': 10}" << 0.0
            << 5400.0 << 0.0;
        QTest::newRow("an ordinary quiz's none")
            << "{'type': 'QUIZ', 'durationSeconds': 5400}" << 0.0 << 0.0 << 0.0;
        // The size is shown for a type with no rule of its own, but the 3 seconds are not.
        QTest::newRow("another type's size")
            << "{'type': 'AUDIO', 'fileSizeBytes': 64, 'durationSeconds': 3}" << 64.0 << 0.0 << 0.0;
        // A negative size is treated like a missing one, not passed on to the page.
        QTest::newRow("a negative size") << "{'type': 'PDF', 'fileSizeBytes': -5}" << 0.0 << 0.0 << 0.0;
    }

    void shownFacts()
    {
        QFETCH(QString, item);
        QFETCH(double, size);
        QFETCH(double, duration);
        QFETCH(double, pages);
        const QVariantMap parsed = record(item);
        QCOMPARE(m_rules.shownSizeBytes(parsed), size);
        QCOMPARE(m_rules.shownDurationSeconds(parsed), duration);
        QCOMPARE(m_rules.shownPageCount(parsed), pages);
    }

    void downloadSummary_data()
    {
        QTest::addColumn<QString>("item");
        // An empty map means that no range of sizes can be given.
        QTest::addColumn<QVariantMap>("summary");
        // 104857600 / 1048576 is 100 and 314572800 / 1048576 is 300. The sizes come from different
        // keys, and an hlsUrl makes a rendition downloadable just as a url does.
        QTest::newRow("two sized")
            << "{'videoRenditions': [ {'url': 'https://cdn.example/a.mp4', 'mp4FileSize': 104857600}, "
               "{'hlsUrl': 'https://cdn.example/b.m3u8', 'fileSizeBytes': 314572800}]}"
            << QVariantMap{{QStringLiteral("count"), 2},
                           {QStringLiteral("minimumBytes"), 100 * kMiB},
                           {QStringLiteral("maximumBytes"), 300 * kMiB}};
        // One known size out of two would give a misleading range, so the whole summary is dropped
        // and not worked out from the known part.
        QTest::newRow("one size missing") << "{'videoRenditions': [ {'url': 'https://cdn.example/a.mp4', "
                                             "'fileSize': 100}, {'url': 'https://cdn.example/b.mp4'}]}"
                                          << QVariantMap();
        // The first entry has a size but no location, so it is not counted. The minimum is
        // therefore 50 and not 9.
        QTest::newRow("only the downloadable counted")
            << "{'playback': {'downloads': [{'label': 'x', 'fileSizeBytes': 9}, {'hlsPlaylistKey': "
               "'/p.m3u8', 'fileSizeBytes': 50}]}}"
            << QVariantMap{{QStringLiteral("count"), 1},
                           {QStringLiteral("minimumBytes"), 50.0},
                           {QStringLiteral("maximumBytes"), 50.0}};
        // The presence of the download list decides, not its length: empty, it still keeps the
        // sized rendition out.
        QTest::newRow("an empty download list replaces the renditions")
            << "{'playback': {'downloads': []}, 'videoRenditions': [{'url': 'https://cdn.example/a.mp4', "
               "'fileSize': 100}]}"
            << QVariantMap();
        // The rendition is complete, so only the type PDF can be what empties the summary.
        QTest::newRow("not a video")
            << "{'type': 'PDF', 'videoRenditions': [{'url': 'https://x/a', 'fileSize': 1}]}" << QVariantMap();
    }

    void downloadSummary()
    {
        QFETCH(QString, item);
        QFETCH(QVariantMap, summary);
        // Whole maps are compared, so an additional key in the summary would fail as well.
        QCOMPARE(m_rules.downloadSummary(record(item)), summary);
    }

    void qualityChoices_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("resourceUrl");
        // label, url and size of each choice; a size of 0 is an unknown one.
        QTest::addColumn<QVariantList>("choices");
        // The explicit QVariant keeps each choice a nested element. Without it, a list holding a
        // single choice could be taken for a copy of that choice's three values.
        const auto choice = [](const QString &label, const QString &url, double size) {
            return QVariant(QVariantList{label, url, size});
        };
        // A relative key is joined to scheme, host and port alone; the path and query of the
        // resource are dropped. So 'hd/index.m3u8' lands at the root and not under /media/master/.
        // A quality of 240 without a label becomes "240p".
        QTest::newRow("relative keys on the resource's origin")
            << "{'videoRenditions': [{'quality': 240, 'hlsPlaylistKey': '/media/master/240p/index.m3u8', "
               "'fileSizeBytes': 1000}, {'label': 'HD', 'hlsPlaylistKey': 'hd/index.m3u8'}]}"
            << "https://media.example:8443/media/master/master.m3u8?token=1"
            << QVariantList{choice("240p", "https://media.example:8443/media/master/240p/index.m3u8", 1000),
                            choice("HD", "https://media.example:8443/hd/index.m3u8", 0)};
        // url is taken before hlsUrl, and the size search passes over fileSize 0 to reach the 20
        // in mp4FileSize.
        QTest::newRow("absolute locations unchanged, first location wins")
            << "{'playback': {'hlsUrl': 'https://cdn.example/master.m3u8', 'downloads': [ {'quality': 480, "
               "'url': 'https://cdn.example/480.m3u8', 'hlsUrl': 'https://other/480.m3u8', 'fileSize': 0, "
               "'mp4FileSize': 20}]}}"
            << "https://cdn.example/master.m3u8"
            << QVariantList{choice("480p", "https://cdn.example/480.m3u8", 20)};
        // A blank label counts as missing. "Original" is only the name here: the location is still
        // the rendition's a.mp4, not the resource's lecture.mp4.
        QTest::newRow("neither label nor quality")
            << "{'videoRenditions': [{'url': 'https://cdn.example/a.mp4', 'label': ' '}]}"
            << "https://cdn.example/lecture.mp4"
            << QVariantList{choice("Original", "https://cdn.example/a.mp4", 0)};
        // The empty download list hides the 720p rendition. What remains is the resource itself,
        // offered with the record's own size of 77.
        QTest::newRow("an empty download list beside renditions")
            << "{'fileSize': 77, 'playback': {'downloads': []}, 'videoRenditions': [{'url': "
               "'https://cdn.example/a.mp4', 'label': '720p'}]}"
            << "https://cdn.example/lecture.mp4"
            << QVariantList{choice("Original", "https://cdn.example/lecture.mp4", 77)};
        // Even an empty record gives one choice, so a resource with a url can still be offered for
        // download.
        QTest::newRow("no renditions")
            << "{}"
            << "https://cdn.example/lecture.mp4"
            << QVariantList{choice("Original", "https://cdn.example/lecture.mp4", 0)};
        // A location is absolute only with a whole "http://" or "https://" in front, in any case.
        QTest::newRow("a relative key that begins with http")
            << "{'videoRenditions': [{'label': '720p', 'hlsPlaylistKey': 'http-assets/720.m3u8'}]}"
            << "https://media.example/master.m3u8"
            << QVariantList{choice("720p", "https://media.example/http-assets/720.m3u8", 0)};
        // Case is ignored only in recognising the scheme; the location comes back as it was
        // written.
        QTest::newRow("an upper-case scheme is absolute")
            << "{'videoRenditions': [{'label': '720p', 'hlsUrl': 'HTTPS://cdn.example/720.m3u8'}]}"
            << "https://media.example/master.m3u8"
            << QVariantList{choice("720p", "HTTPS://cdn.example/720.m3u8", 0)};
        // The resource's url is itself only a path, so the key has nothing to be joined to. The
        // resource takes the rendition's place, with the record's size of 64.
        QTest::newRow("a relative key without an origin is skipped")
            << "{'fileSizeBytes': 64, 'videoRenditions': [{'label': '720p', 'hlsPlaylistKey': "
               "'/videos/7/720p.m3u8'}]}"
            << "/videos/7/master.m3u8" << QVariantList{choice("Original", "/videos/7/master.m3u8", 64)};
        // The origin keeps its letter case in the joined location. A quality given as the text
        // '360' is labelled like a number.
        QTest::newRow("an upper-case resource origin")
            << "{'videoRenditions': [{'quality': '360', 'hlsPlaylistKey': '/v/360.m3u8'}]}"
            << "HTTP://Media.Example/master.m3u8"
            << QVariantList{choice("360p", "HTTP://Media.Example/v/360.m3u8", 0)};
    }

    void qualityChoices()
    {
        QFETCH(QString, item);
        QFETCH(QString, resourceUrl);
        QFETCH(QVariantList, choices);
        compareChoices(m_rules.qualityChoices(record(item), resourceUrl), choices);
    }

    // The player's lists: the renditions a lecture names, made usable and ordered.
    void playbackQualities_data()
    {
        // A bare JSON list; the test slot wraps it in an object, because record() can only return
        // a map.
        QTest::addColumn<QString>("renditions");
        QTest::addColumn<QString>("videoUrl");
        // label, url and size of each entry after "Auto"; a size of 0 is an unknown one.
        QTest::addColumn<QVariantList>("entries");
        const auto entry = [](const QString &label, const QString &url, double size) {
            return QVariant(QVariantList{label, url, size});
        };
        const QString master = QStringLiteral("https://m.test:8443/a/master.m3u8");
        QTest::newRow("a key with a leading slash")
            << "[{'label': '720p', 'url': '/videos/7/720p.m3u8'}]" << master
            << QVariantList{entry("720p", "https://m.test:8443/videos/7/720p.m3u8", 0)};
        // A key without the slash gets one when joined, so both spellings lead to the same
        // location.
        QTest::newRow("the same key without it")
            << "[{'label': '720p', 'hlsUrl': 'videos/7/720p.m3u8'}]" << master
            << QVariantList{entry("720p", "https://m.test:8443/videos/7/720p.m3u8", 0)};
        // Unlike qualityChoices(), nothing named "Original" replaces the dropped renditions: the
        // automatic entry is left alone in the list.
        QTest::newRow("no origin leaves relative keys out")
            << "[{'label': '720p', 'url': '/videos/7/720p.m3u8'}, {'label': '480p', 'url': "
               "'videos/7/480p.m3u8'}]"
            << "/a/master.m3u8" << QVariantList{};
        QTest::newRow("a key beginning with http is relative")
            << "[{'label': '720p', 'hlsPlaylistKey': 'http-assets/720.m3u8'}]" << master
            << QVariantList{entry("720p", "https://m.test:8443/http-assets/720.m3u8", 0)};
        QTest::newRow("an upper-case scheme is absolute")
            << "[{'label': '720p', 'url': 'HTTPS://cdn.example/720.m3u8'}]" << master
            << QVariantList{entry("720p", "HTTPS://cdn.example/720.m3u8", 0)};
        // A label and a size are not enough, since an entry without a location could not be
        // played.
        QTest::newRow("no location is left out")
            << "[{'label': '720p', 'url': '', 'fileSizeBytes': 5}, {'label': '480p', 'hlsPlaylistKey': "
               "'/b.m3u8'}]"
            << master << QVariantList{entry("480p", "https://m.test:8443/b.m3u8", 0)};
        // 480 has no label and becomes "480p"; the second rendition has neither, so it is called
        // "Original".
        QTest::newRow("labels from quality, else Original")
            << "[{'quality': 480, 'url': '/480.m3u8'}, {'url': '/o.mp4'}]" << master
            << QVariantList{entry("480p", "https://m.test:8443/480.m3u8", 0),
                            entry("Original", "https://m.test:8443/o.mp4", 0)};
        // As in the other size lookups, 0 means not given and the next key is tried.
        QTest::newRow("a size from mp4FileSize")
            << "[{'label': '360p', 'url': '/360.mp4', 'fileSizeBytes': 0, 'mp4FileSize': 1048576}]" << master
            << QVariantList{entry("360p", "https://m.test:8443/360.mp4", kMiB)};
        QTest::newRow("highest first") << "[{'label': '360p', 'url': '/360'}, {'label': '1080p', 'url': "
                                          "'/1080'}, {'label': '720p', 'url': '/720'}]"
                                       << master
                                       << QVariantList{entry("1080p", "https://m.test:8443/1080", 0),
                                                       entry("720p", "https://m.test:8443/720", 0),
                                                       entry("360p", "https://m.test:8443/360", 0)};
        // Neither label holds a number to sort by, so the order of the renditions must survive.
        QTest::newRow("two Original keep their order")
            << "[{'url': '/first.mp4'}, {'url': '/second.mp4'}]" << master
            << QVariantList{entry("Original", "https://m.test:8443/first.mp4", 0),
                            entry("Original", "https://m.test:8443/second.mp4", 0)};
        // Numbered labels are sorted only among the places they hold. Places 0, 2 and 3 hold 360,
        // 720 and 720, which come back as 720p, 720p60 and 360p, while HD stays at place 1.
        // "720p60" reads as 720, so it ties with "720p" and the earlier of the two goes first.
        QTest::newRow("unnumbered labels keep their places, equal numbers their order")
            << "[{'label': '360p', 'url': '/a'}, {'label': 'HD', 'url': '/b'}, {'label': '720p', 'url': "
               "'/c'}, "
               "{'label': '720p60', 'url': '/d'}]"
            << master
            << QVariantList{
                   entry("720p", "https://m.test:8443/c", 0), entry("HD", "https://m.test:8443/b", 0),
                   entry("720p60", "https://m.test:8443/d", 0), entry("360p", "https://m.test:8443/a", 0)};
        QTest::newRow("no renditions") << "[]" << master << QVariantList{};
    }

    void playbackQualities()
    {
        QFETCH(QString, renditions);
        QFETCH(QString, videoUrl);
        QFETCH(QVariantList, entries);
        const QVariantList renditionList =
            record(QStringLiteral("{'r': %1}").arg(renditions)).value("r").toList();
        const QVariantList built = m_rules.playbackQualities(renditionList, videoUrl);
        // Stops the slot here on failure, because first() below must not be called on an empty
        // list.
        QVERIFY(!built.isEmpty());
        // The automatic entry carries videoUrl unchanged, even one without an origin, and has just
        // these two keys. Having no size fields, it is left out of the comparison below.
        QCOMPARE(built.first().toMap(), (QVariantMap{{"label", "Auto"}, {"url", videoUrl}}));
        compareChoices(built.mid(1), entries);
        // The download list is the playback list without its automatic entry.
        QCOMPARE(m_rules.downloadableQualities(built), built.mid(1));
    }

    void orderedQualities_data()
    {
        QTest::addColumn<QStringList>("labels");
        QTest::addColumn<QStringList>("ordered");
        // Auto is taken out first and put in front; then 1080 and 360 are ordered among
        // themselves.
        QTest::newRow("Auto first wherever it stands")
            << QStringList{"360p", "Auto", "1080p"} << QStringList{"Auto", "1080p", "360p"};
        // Lower-case "auto" is an ordinary label without a number. It keeps its place before 480p,
        // behind the real Auto.
        QTest::newRow("only the exact word leads")
            << QStringList{"auto", "480p", "Auto"} << QStringList{"Auto", "auto", "480p"};
        // Compared as texts in falling order, "90p" would come first; as numbers, 1440 is above
        // 240 and 240 above 90.
        QTest::newRow("numbers, not texts")
            << QStringList{"90p", "1440p", "240p"} << QStringList{"1440p", "240p", "90p"};
        // Original and Source hold places 0 and 2, so only 240p and 1080p change over, between
        // places 1 and 3.
        QTest::newRow("unnumbered in place") << QStringList{"Original", "240p", "Source", "1080p"}
                                             << QStringList{"Original", "1080p", "Source", "240p"};
    }

    void orderedQualities()
    {
        QFETCH(QStringList, labels);
        QFETCH(QStringList, ordered);
        QVariantList qualities;
        for (qsizetype index = 0; index < labels.size(); ++index)
            qualities.append(QVariantMap{{"label", labels.at(index)}, {"url", QString::number(index)}});
        QStringList result;
        for (const QVariant &entry : m_rules.orderedQualities(qualities))
            result.append(entry.toMap().value("label").toString());
        QCOMPARE(result, ordered);
    }

    void downloadableQualities_data()
    {
        QTest::addColumn<QString>("qualities");
        QTest::addColumn<QStringList>("labels");
        // Here the automatic entry is recognised in any case, while orderedQualities() moves only
        // the exact word. The entries that remain keep their order.
        QTest::newRow("automatic entries in any case and entries without url left out")
            << "[{'label': 'AUTO', 'url': 'x'}, {'label': '720p', 'url': 'a'}, {'label': '480p', 'url': ''}, "
               "{'label': '360p'}, {'label': 'auto', 'url': 'y'}, {'label': 'Original', 'url': 'b'}]"
            << QStringList{"720p", "Original"};
        QTest::newRow("not a list") << "{'label': '720p', 'url': 'a'}" << QStringList{};
        QTest::newRow("absent") << "null" << QStringList{};
    }

    void downloadableQualities()
    {
        QFETCH(QString, qualities);
        QFETCH(QStringList, labels);
        // toList() turns a map or a null into an empty list, so the last two rows reach the rule
        // as a list with nothing in it.
        const QVariant value = record(QStringLiteral("{'q': %1}").arg(qualities)).value("q");
        QStringList result;
        for (const QVariant &entry : m_rules.downloadableQualities(value.toList()))
            result.append(entry.toMap().value("label").toString());
        QCOMPARE(result, labels);
    }

    void hlsUrl_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("hls");
        // The query after the file name must not hide the playlist ending.
        QTest::newRow("a playlist file") << "https://m.test/a/master.m3u8?t=1" << true;
        // There is no .m3u8 in this url, so the playlist route has to be recognised by itself.
        QTest::newRow("a playlist route") << "https://m.test/api/playlist/7" << true;
        QTest::newRow("case-sensitive") << "https://m.test/a/MASTER.M3U8" << false;
        QTest::newRow("a single file") << "https://m.test/a/lecture.mp4" << false;
    }

    void hlsUrl()
    {
        QFETCH(QString, url);
        QFETCH(bool, hls);
        QCOMPARE(m_rules.isHlsUrl(url), hls);
    }

    void origin_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("origin");
        // The port belongs to the origin and no slash ends it, so a key can be appended with
        // exactly one slash between them.
        QTest::newRow("with a path") << "https://localhost:8443/media/master.m3u8"
                                     << "https://localhost:8443";
        QTest::newRow("without a path") << "http://cdn.example"
                                        << "http://cdn.example";
        // Only http and https urls have an origin here. An empty result means there is none, which
        // is what leaves relative keys out of the lists above.
        QTest::newRow("another scheme") << "ftp://cdn.example/a"
                                        << "";
        // The scheme is right but the host between the slashes is empty, so there is nothing to
        // join a key to.
        QTest::newRow("no host") << "https:///a"
                                 << "";
        QTest::newRow("a path") << "/media/a.m3u8"
                                << "";
    }

    void origin()
    {
        QFETCH(QString, url);
        QFETCH(QString, origin);
        QCOMPARE(CourseResourceRules::originOf(url), origin);
    }
};

// This macro defines a main function, as the one in the snapshot test does, so the two tests have
// to be built as separate programs.
QTEST_GUILESS_MAIN(tst_CourseResourceRules)
#include "tst_CourseResourceRules.moc"
