#include "pdf/PdfExportDestination.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

// Where an export is written for each answer a save dialog can give: a file URL from a native
// dialog or the proposed name, and the URL text Qt 6.4's own dialog makes of a typed name.
class tst_PdfExportDestination : public QObject
{
    Q_OBJECT

    static constexpr QLatin1String kFolder{"/home/student/Documents"};

    // The answer of Qt 6.4's own dialog for a name typed in `folder` (shown on the real dialog by
    // tst_PdfSaveDialog): the folder's URL path and the name, joined and read as URL text.
    static QUrl typedAnswer(const QString &name, const QString &folder = kFolder)
    {
        return QUrl(QUrl::fromLocalFile(folder).path() + QLatin1Char('/') + name);
    }

    // The same once the dialog added its default suffix, which it does when no dot is anywhere
    // in the URL's path.
    static QUrl suffixedTypedAnswer(const QString &name)
    {
        QUrl answer = typedAnswer(name);
        answer.setPath(answer.path() + QStringLiteral(".pdf"));
        return answer;
    }

private Q_SLOTS:
    void resolve_data()
    {
        QTest::addColumn<QUrl>("chosen");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("typedName");
        QTest::addColumn<QString>("expected");

        const QString in = kFolder + QLatin1Char('/');
        const auto typed = [&](const char *tag, const QString &name, const QString &expected) {
            QTest::newRow(tag) << typedAnswer(name) << QString(kFolder) << name << expected;
        };

        QTest::newRow("proposed name") << QUrl::fromLocalFile(in + "Lecture #3.pdf") << QString(kFolder)
                                       << QString() << in + "Lecture #3.pdf";
        QTest::newRow("native dialog, no suffix")
            << QUrl::fromLocalFile(in + "notes") << QString(kFolder) << QString() << in + "notes.pdf";
        typed("typed with the suffix", QStringLiteral("my notes.pdf"), in + "my notes.pdf");
        typed("typed without the suffix", QStringLiteral("my notes"), in + "my notes.pdf");
        typed("suffix in capitals", QStringLiteral("NOTES.PDF"), in + "NOTES.PDF");
        typed("another suffix", QStringLiteral("chapter.3"), in + "chapter.3.pdf");
        typed("number sign", QStringLiteral("Lecture #3"), in + "Lecture #3.pdf");
        typed("question mark", QStringLiteral("Why?.pdf"), in + "Why?.pdf");
        typed("percent escape", QStringLiteral("Notes %41.pdf"), in + "Notes %41.pdf");
        typed("escaped slash", QStringLiteral("a%2Fb"), in + "a%2Fb.pdf");
        typed("percent sign", QStringLiteral("100% sure"), in + "100% sure.pdf");
        typed("Arabic", QString::fromUtf8("محاضرة ١"), in + QString::fromUtf8("محاضرة ١.pdf"));
        typed("a folder of its own", QStringLiteral("sub/notes.pdf"), in + "sub/notes.pdf");
        typed("the parent folder", QStringLiteral("../notes"), QStringLiteral("/home/student/notes.pdf"));
        typed("absolute", QStringLiteral("/tmp/notes"), QStringLiteral("/tmp/notes.pdf"));
        typed("home folder", QStringLiteral("~/notes.pdf"), QDir::homePath() + "/notes.pdf");
        typed("a folder", QStringLiteral("sub/"), QString());
        typed("this folder", QStringLiteral("."), QString());
        typed("the folder above", QStringLiteral(".."), QString());

        const auto suffixed = [&](const char *tag, const QString &name, const QString &expected) {
            QTest::newRow(tag) << suffixedTypedAnswer(name) << QString(kFolder) << name << expected;
        };
        suffixed("suffix added by the dialog", QStringLiteral("my notes"), in + "my notes.pdf");
        suffixed("suffix added by the dialog after a number sign", QStringLiteral("Lecture #3"),
                 in + "Lecture #3.pdf");
        suffixed("suffix added by the dialog after an escape", QStringLiteral("a %41 b"), in + "a %41 b.pdf");

        const QString other = QStringLiteral("/home/student/My #1 notes");
        QTest::newRow("typed in a folder with a number sign")
            << typedAnswer(QStringLiteral("x"), other) << other << QStringLiteral("x")
            << other + QStringLiteral("/x.pdf");
        // The name was typed, then the student picked a file in the list.
        QTest::newRow("a file picked after typing")
            << QUrl::fromLocalFile(in + "picked.pdf") << QString(kFolder) << QStringLiteral("my notes")
            << in + "picked.pdf";
        // Without the typed text the URL is read back: "#" and "?" stay part of the name.
        QTest::newRow("typed text unknown")
            << typedAnswer(QStringLiteral("a#b?.pdf")) << QString(kFolder) << QString() << in + "a#b?.pdf";
        QTest::newRow("typed text of another answer")
            << typedAnswer(QStringLiteral("a#b.pdf")) << QString(kFolder) << QStringLiteral("c.pdf")
            << in + "a#b.pdf";
        QTest::newRow("nothing") << QUrl() << QString(kFolder) << QString() << QString();
        QTest::newRow("not a file") << QUrl(QStringLiteral("https://example.invalid/notes.pdf"))
                                    << QString(kFolder) << QString() << QString();
        QTest::newRow("relative, no folder")
            << QUrl(QStringLiteral("notes.pdf")) << QString() << QString() << QString();
    }

    void resolve()
    {
        QFETCH(QUrl, chosen);
        QFETCH(QString, folder);
        QFETCH(QString, typedName);
        QFETCH(QString, expected);
        const QUrl folderUrl = folder.isEmpty() ? QUrl() : QUrl::fromLocalFile(folder);
        const QUrl destination = PdfExportDestination::resolve(chosen, folderUrl, typedName);
        if (expected.isEmpty()) {
            QVERIFY2(destination.isEmpty(), qPrintable(destination.toString()));
            return;
        }
        QVERIFY(destination.isLocalFile());
        QCOMPARE(destination.toLocalFile(), expected);
    }

    // Where a folder stands in the way of the choice: a typed name with its ".pdf", one that the
    // rule gives ".pdf", a folder a dialog hands over, with and without ".pdf". Real folders and
    // files in a folder of the test's own.
    void folderInTheWay_data()
    {
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("picked");
        QTest::addColumn<QString>("expected");

        const auto row = [](const char *tag, const QStringList &present, const QString &typed,
                            const QString &picked, const QString &expected) {
            QTest::newRow(tag) << present << typed << picked << expected;
        };
        row("typed with the suffix", {QStringLiteral("folder.pdf/")}, QStringLiteral("folder.pdf"), QString(),
            QStringLiteral("folder.pdf"));
        row("typed with the suffix in capitals", {QStringLiteral("Folder.PDF/")},
            QStringLiteral("Folder.PDF"), QString(), QStringLiteral("Folder.PDF"));
        row("the suffix added by the rule", {QStringLiteral("notes.pdf/")}, QStringLiteral("notes"),
            QString(), QStringLiteral("notes.pdf"));
        row("in a folder of its own", {QStringLiteral("Week 1/notes.pdf/")}, QStringLiteral("Week 1/notes"),
            QString(), QStringLiteral("Week 1/notes.pdf"));
        row("picked, with the suffix", {QStringLiteral("folder.pdf/")}, QString(),
            QStringLiteral("folder.pdf"), QStringLiteral("folder.pdf"));
        row("picked, without the suffix", {QStringLiteral("Week 1/")}, QString(), QStringLiteral("Week 1"),
            QStringLiteral("Week 1"));
        row("picked, the suffix added by the rule", {QStringLiteral("notes.pdf/")}, QString(),
            QStringLiteral("notes"), QStringLiteral("notes.pdf"));
        row("a link to a folder", {QStringLiteral("target/"), QStringLiteral("link.pdf->target")},
            QStringLiteral("link.pdf"), QString(), QStringLiteral("link.pdf"));
        // A typed name is a file's: beside a folder of that name, its PDF is written.
        row("typed, a folder of that name without the suffix", {QStringLiteral("notes/")},
            QStringLiteral("notes"), QString(), QString());
        row("a file there: asked about instead", {QStringLiteral("notes.pdf")}, QStringLiteral("notes.pdf"),
            QString(), QString());
        row("nothing there", {}, QStringLiteral("notes"), QString(), QString());
        row("names no file", {}, QStringLiteral("sub/"), QString(), QString());
    }

    void folderInTheWay()
    {
        QFETCH(QStringList, present);
        QFETCH(QString, typed);
        QFETCH(QString, picked);
        QFETCH(QString, expected);
        QTemporaryDir home;
        QVERIFY(home.isValid());
        const QDir root(home.path());
        for (const QString &entry : present) {
            if (entry.contains(QStringLiteral("->"))) {
                const QStringList ends = entry.split(QStringLiteral("->"));
                QVERIFY(QFile::link(root.filePath(ends.at(1)), root.filePath(ends.at(0))));
            } else if (entry.endsWith(QLatin1Char('/'))) {
                QVERIFY(root.mkpath(entry));
            } else {
                QFile file(root.filePath(entry));
                QVERIFY(file.open(QIODevice::WriteOnly));
            }
        }
        const QUrl chosen =
            picked.isEmpty() ? typedAnswer(typed, home.path()) : QUrl::fromLocalFile(root.filePath(picked));
        const QString inTheWay =
            PdfExportDestination::folderInTheWay(chosen, QUrl::fromLocalFile(home.path()), typed);
        QCOMPARE(inTheWay, expected.isEmpty() ? QString() : root.filePath(expected));
    }
};

QTEST_GUILESS_MAIN(tst_PdfExportDestination)
#include "tst_PdfExportDestination.moc"
