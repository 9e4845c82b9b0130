#include "app/SettingsController.h"
#include "media/CryptoManager.h"
#include "pdf/PdfController.h"
#include "tests/downloads/DownloadEngineHarness.h"
#include "testsupport/MediaFixtures.h"
#include "testsupport/QmlTestSetup.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <algorithm>
#include <functional>
#include <memory>

// The export's save dialog as the course page drives it, in a window of its own: the folder it
// starts in on an account without the usual folders, its own accepting, the names a student types
// in it, and what an export to the place accepted writes.
class tst_PdfSaveDialog : public QObject
{
    Q_OBJECT

    quorin::test::QmlTestSetup m_setup;
    quorin::test::DownloadEngineHarness m_harness;
    QQmlEngine m_engine;
    std::unique_ptr<QObject> m_window;
    QObject *m_dialog = nullptr;
    std::unique_ptr<QTemporaryDir> m_plainFolder;
    QString m_documents;

    // The folders below the test's own home folder that may hold an export, made or removed as a
    // row has them; the home folder is the run's own, and only empty folders are removed.
    static void arrangeHome(const QStringList &present)
    {
        QDir home = QDir::home();
        for (const QString &name : {QStringLiteral("Documents"), QStringLiteral("Downloads")}) {
            if (present.contains(name))
                QVERIFY(home.mkpath(name));
            else if (home.exists(name))
                QVERIFY2(home.rmdir(name), qPrintable(name + QStringLiteral(" is not empty")));
        }
    }

    // The button of the dialog's own window that accepts it, as the user sees it.
    QQuickItem *acceptButton() const
    {
        auto *window = qobject_cast<QQuickWindow *>(m_window.get());
        QQuickItem *found = nullptr;
        std::function<void(QQuickItem *, bool)> visit = [&](QQuickItem *item, bool inButtonBox) {
            inButtonBox = inButtonBox || item->inherits("QQuickDialogButtonBox");
            if (inButtonBox && item->inherits("QQuickAbstractButton") && item->isVisible() &&
                item->property("text").toString() != QStringLiteral("Cancel"))
                found = item;
            for (QQuickItem *child : item->childItems())
                visit(child, inButtonBox);
        };
        visit(window->contentItem(), false);
        return found;
    }

    void clickItem(QQuickItem *item) const
    {
        auto *window = qobject_cast<QQuickWindow *>(m_window.get());
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier,
                          item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
    }

    [[nodiscard]] QObject *replaceQuestion() const
    {
        return m_dialog->property("replaceDialog").value<QObject *>();
    }

    // A button of the replace question, once the question shows.
    [[nodiscard]] QQuickItem *questionButton(const char *objectName) const
    {
        auto *footer = replaceQuestion()->property("footer").value<QQuickItem *>();
        auto *button = footer ? footer->findChild<QQuickItem *>(QLatin1String(objectName)) : nullptr;
        return button && button->isVisible() && button->width() > 0 ? button : nullptr;
    }

    static QByteArray readAll(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // An item of the window, the dialog's own among them, that shows and is what is looked for.
    [[nodiscard]] QQuickItem *shownItem(const std::function<bool(QQuickItem *)> &wanted) const
    {
        QQuickItem *found = nullptr;
        std::function<void(QQuickItem *)> visit = [&](QQuickItem *item) {
            if (item->isVisible() && item->width() > 0 && item->height() > 0 && wanted(item))
                found = item;
            for (QQuickItem *child : item->childItems())
                visit(child);
        };
        visit(qobject_cast<QQuickWindow *>(m_window.get())->contentItem());
        return found;
    }

    [[nodiscard]] QQuickItem *fileNameField() const
    {
        return shownItem(
            [](QQuickItem *item) { return item->objectName() == QStringLiteral("fileNameTextField"); });
    }

    // The paths of the files and folders the dialog's list shows, sorted.
    [[nodiscard]] static QStringList shownPaths(const QQuickItem *list)
    {
        QStringList paths;
        std::function<void(const QQuickItem *)> visit = [&](const QQuickItem *item) {
            if (item->objectName().startsWith(QStringLiteral("fileDialogDelegate")) && item->isVisible())
                paths.append(item->property("file").toUrl().toLocalFile());
            for (const QQuickItem *child : item->childItems())
                visit(child);
        };
        visit(list);
        paths.sort();
        return paths;
    }

    // Once the dialog's list shows the folder whole, entry by entry: a count alone is met as well
    // by the list of the folder it showed before. As its entries come, the dialog makes the entry
    // of the proposed file the list's current one and moves the keyboard focus there, away from a
    // field clicked before.
    void waitForTheFileList() const
    {
        const QDir folder(m_dialog->property("currentFolder").toUrl().toLocalFile());
        QStringList entries;
        for (const QString &name : folder.entryList({QStringLiteral("*.pdf")}, QDir::Files) +
                                       folder.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            entries.append(folder.absoluteFilePath(name));
        entries.sort();
        QQuickItem *list = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((list = shownItem([](QQuickItem *item) {
                                      return item->objectName() == QStringLiteral("fileDialogListView");
                                  })) != nullptr,
                                 60000);
        QTRY_COMPARE_WITH_TIMEOUT(shownPaths(list), entries, 60000);
        const QString proposed = m_dialog->property("selectedFile").toUrl().toLocalFile();
        if (!entries.contains(proposed))
            return;
        const auto currentPath = [list] {
            const auto *current = list->property("currentItem").value<QQuickItem *>();
            return current ? current->property("file").toUrl().toLocalFile() : QString();
        };
        QTRY_COMPARE_WITH_TIMEOUT(currentPath(), proposed, 60000);
    }

    // A controller of the test's own on the harness's network, and what it reports.
    struct ExportRun
    {
        explicit ExportRun(quorin::test::DownloadEngineHarness &harness)
            : controller(&harness.network(), nullptr, CryptoManager::instance(), PdfController::Intervals(),
                         PdfController::MemoryFileMaker())
        {
        }

        PdfController controller;
        QSignalSpy completed{&controller, &PdfController::exportCompleted};
        QSignalSpy failed{&controller, &PdfController::exportFailed};
    };

    // What the course page does with the dialog's answer: the lecture's PDF exported there, to
    // its end.
    void exportTo(ExportRun &run, const QUrl &destination)
    {
        QVERIFY(!run.controller
                     .exportPdf(m_harness.mediaUrl(QStringLiteral("pdf/lecture.pdf")), QString(), destination)
                     .isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(run.completed.size() + run.failed.size(), 1, 60000);
    }

    // The dialog's Save button clicked once it stands.
    void clickSave()
    {
        QQuickItem *save = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((save = acceptButton()) != nullptr, 60000);
        QVERIFY(QTest::qWaitForWindowExposed(qobject_cast<QQuickWindow *>(m_window.get())));
        clickItem(save);
    }

    // The entry of the dialog's file list that shows `name`.
    [[nodiscard]] QQuickItem *listEntry(const QString &name) const
    {
        return shownItem([&](QQuickItem *item) {
            return item->objectName().startsWith(QStringLiteral("fileDialogDelegate")) &&
                   item->property("fileName").toString() == name;
        });
    }

    // Types over the proposed name as a student does: a click into the field, everything
    // selected, then one key a character, each carrying its text (Arabic letters too).
    void typeFileName(const QString &name) const
    {
        auto *window = qobject_cast<QQuickWindow *>(m_window.get());
        QQuickItem *field = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((field = fileNameField()) != nullptr, 60000);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        waitForTheFileList();
        clickItem(field);
        QTRY_VERIFY_WITH_TIMEOUT(field->hasActiveFocus(), 60000);
        QTest::keyClick(window, Qt::Key_A, Qt::ControlModifier);
        for (const QChar character : name)
            QTest::sendKeyEvent(QTest::Click, window, Qt::Key_unknown, QString(character), Qt::NoModifier);
        QCOMPARE(field->property("text").toString(), name);
    }

    // Every file below the home folder and the documents folder, by path, with what it holds.
    [[nodiscard]] QMap<QString, QByteArray> filesAround() const
    {
        QMap<QString, QByteArray> files;
        for (const QString &root : {QDir::homePath(), m_documents}) {
            QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString path = it.next();
                files.insert(path, readAll(path));
            }
        }
        return files;
    }

    // The documents folder of a row of the tests below, holding only the row's entries (one
    // ending in "/" is a folder). The home folder of a test run has a dot in its path, which
    // changes what Qt's dialog answers; a student's seldom has, so a row runs in a documents
    // folder elsewhere too, named in the user's folder settings as the desktop names it.
    void arrangeDocuments(bool dotInPath, const QStringList &entries, const QByteArray &contents)
    {
        const QString userDirs = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                                 QStringLiteral("/user-dirs.dirs");
        QFile::remove(userDirs);
        m_documents = QDir::homePath() + QStringLiteral("/Documents");
        if (!dotInPath) {
            m_plainFolder = std::make_unique<QTemporaryDir>(QStringLiteral("/tmp/quorin-save-XXXXXX"));
            QVERIFY(m_plainFolder->isValid());
            m_documents = m_plainFolder->path();
            QVERIFY(!m_documents.contains(QLatin1Char('.')));
            QVERIFY(QDir().mkpath(QFileInfo(userDirs).path()));
            QFile file(userDirs);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("XDG_DOCUMENTS_DIR=\"" + m_documents.toUtf8() + "\"\n");
        }
        QDir documents(m_documents);
        QVERIFY(documents.removeRecursively());
        QVERIFY(QDir().mkpath(m_documents));
        QFile::remove(QDir::homePath() + QStringLiteral("/notes.pdf"));
        for (const QString &entry : entries) {
            if (entry.endsWith(QLatin1Char('/'))) {
                QVERIFY(documents.mkpath(entry));
                continue;
            }
            QFile file(documents.filePath(entry));
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(contents), contents.size());
        }
        QCOMPARE(PdfController::instance()->exportFolder().toLocalFile(), m_documents);
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_setup.applicationAvailable();
        m_harness.initTestCase();
        // The dialog asks the controller for its folder only; nothing here prepares or exports.
        qmlRegisterSingletonInstance("Quorin.Controllers", 1, 0, "PdfController", PdfController::instance());
        m_setup.qmlEngineAvailable(&m_engine);
    }

    void init()
    {
        m_harness.init();
        QQmlComponent component(&m_engine);
        component.setData("import QtQuick\nimport Quorin\n"
                          "Window { width: 640; height: 480; visible: true\n"
                          "    property alias dialog: dialog\n"
                          "    PdfSaveDialog { id: dialog } }",
                          QUrl(QStringLiteral("qrc:/tst_PdfSaveDialog/Host.qml")));
        m_window.reset(component.create());
        QVERIFY2(m_window, qPrintable(component.errorString()));
        m_dialog = m_window->property("dialog").value<QObject *>();
        QVERIFY(m_dialog);
    }

    void cleanup()
    {
        if (m_dialog)
            QMetaObject::invokeMethod(m_dialog, "close");
        m_window.reset();
        m_dialog = nullptr;
        QFile::remove(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                      QStringLiteral("/user-dirs.dirs"));
        m_plainFolder.reset();
        m_harness.cleanup();
    }

    void properties()
    {
        QCOMPARE(m_dialog->objectName(), QStringLiteral("pdfSaveDialog"));
        QCOMPARE(m_dialog->property("nativeDialogEnabled").toBool(), true);
        QCOMPARE(m_dialog->property("dontUseNativeDialogOption").toInt(), 8);
        // Native dialogs are told not to ask about an existing file: the client asks itself.
        QCOMPARE(m_dialog->property("options").toInt(), 4);
        QCOMPARE(m_dialog->property("title").toString(), QStringLiteral("Save PDF as"));
        QCOMPARE(m_dialog->property("nameFilters").toStringList(),
                 QStringList{QStringLiteral("PDF documents (*.pdf)")});
        QCOMPARE(m_dialog->property("defaultSuffix").toString(), QStringLiteral("pdf"));
        QCOMPARE(m_dialog->property("acceptLabel").toString(), QStringLiteral("Save"));
        QCOMPARE(m_dialog->property("fileMode").toInt(), 2);

        QVERIFY(m_dialog->setProperty("nativeDialogEnabled", false));
        QCOMPARE(m_dialog->property("options").toInt(), 4 | 8);
    }

    // A fresh account may lack the documents folder, or the downloads folder too: the dialog
    // starts in the first of the three that exists, looked up when it is shown.
    void startsInAFolderThatExists_data()
    {
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QString>("expected");
        QTest::newRow("documents") << QStringList{QStringLiteral("Documents"), QStringLiteral("Downloads")}
                                   << QStringLiteral("/Documents");
        QTest::newRow("no documents")
            << QStringList{QStringLiteral("Downloads")} << QStringLiteral("/Downloads");
        QTest::newRow("neither") << QStringList() << QString();
    }

    void startsInAFolderThatExists()
    {
        QFETCH(QStringList, present);
        QFETCH(QString, expected);
        arrangeHome(present);
        QVERIFY(QMetaObject::invokeMethod(m_dialog, "showForName", Q_ARG(QVariant, QStringLiteral("a.pdf"))));
        const QString folder = m_dialog->property("currentFolder").toUrl().toLocalFile();
        QCOMPARE(folder, QDir::homePath() + expected);
        QVERIFY(QFileInfo(folder).isDir());
        QCOMPARE(m_dialog->property("selectedFile").toUrl().toLocalFile(), folder + QStringLiteral("/a.pdf"));
    }

    // With no documents folder, accepting the dialog as the user does, by its own button, saves
    // the document there, whole and as the origin serves it.
    void exportOnAFreshAccount()
    {
        arrangeHome({});
        ExportRun run(m_harness);
        QSignalSpy accepted(m_dialog, SIGNAL(exportAccepted(QUrl)));
        QVERIFY(QMetaObject::invokeMethod(m_dialog, "showForName",
                                          Q_ARG(QVariant, QStringLiteral("Lecture notes.pdf"))));
        QQuickItem *button = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((button = acceptButton()) != nullptr, 60000);
        QCOMPARE(button->property("text").toString(), QStringLiteral("Save"));
        auto *window = qobject_cast<QQuickWindow *>(m_window.get());
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier,
                          button->mapToScene(QPointF(button->width() / 2, button->height() / 2)).toPoint());
        QTRY_COMPARE_WITH_TIMEOUT(accepted.size(), 1, 60000);
        const QUrl destination = accepted.first().first().toUrl();
        QCOMPARE(destination.toLocalFile(), QDir::homePath() + QStringLiteral("/Lecture notes.pdf"));

        exportTo(run, destination);
        QCOMPARE(run.completed.size(), 1);
        QFile saved(destination.toLocalFile());
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.readAll(), quorin::test::MediaFixtures::readFile(QStringLiteral("pdf/lecture.pdf")));
        QVERIFY(saved.remove());
    }

    void proposedNameIsTakenAsItIs_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("number sign") << QStringLiteral("Lecture #3.pdf");
        QTest::newRow("percent escape") << QStringLiteral("Notes %41.pdf");
        QTest::newRow("Arabic") << QStringLiteral("محاضرة ١.pdf");
        QTest::newRow("space") << QStringLiteral("a b.pdf");
    }

    void proposedNameIsTakenAsItIs()
    {
        QFETCH(QString, name);
        const QString folder = m_dialog->property("currentFolder").toUrl().toLocalFile();
        QVERIFY(QMetaObject::invokeMethod(m_dialog, "showForName", Q_ARG(QVariant, name)));
        QCOMPARE(m_dialog->property("selectedFile").toUrl().toLocalFile(), folder + QLatin1Char('/') + name);
    }

    // Qt draws this dialog itself here; its own texts follow the interface language, from Qt's
    // catalogue (the standard buttons) and the client's (the labels Qt's Arabic catalogue lacks).
    void speaksTheInterfaceLanguage_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QStringList>("texts");
        QTest::newRow("English") << QStringLiteral("en")
                                 << QStringList{QStringLiteral("File name"), QStringLiteral("Filter"),
                                                QStringLiteral("Cancel")};
        QTest::newRow("Arabic") << QStringLiteral("ar")
                                << QStringList{QString::fromUtf8("اسم الملفّ"),
                                               QString::fromUtf8("نوع الملفّات"), QString::fromUtf8("ألغِ")};
    }

    void speaksTheInterfaceLanguage()
    {
        QFETCH(QString, language);
        QFETCH(QStringList, texts);
        SettingsController::instance()->setLanguage(language);
        m_engine.retranslate();
        QVERIFY(QMetaObject::invokeMethod(m_dialog, "showForName", Q_ARG(QVariant, QStringLiteral("a.pdf"))));
        auto *window = qobject_cast<QQuickWindow *>(m_window.get());
        QStringList shown;
        const auto collect = [&] {
            shown.clear();
            std::function<void(QQuickItem *)> visit = [&](QQuickItem *item) {
                if (item->isVisible() && !item->property("text").toString().isEmpty())
                    shown.append(item->property("text").toString());
                for (QQuickItem *child : item->childItems())
                    visit(child);
            };
            visit(window->contentItem());
            return std::all_of(texts.cbegin(), texts.cend(),
                               [&](const QString &text) { return shown.contains(text); });
        };
        QTRY_VERIFY2_WITH_TIMEOUT(collect(), qPrintable(shown.join(QStringLiteral(" | "))), 60000);
        SettingsController::instance()->setLanguage(QStringLiteral("en"));
        m_engine.retranslate();
    }

    void existingFileIsReplacedOnlyWhenConfirmed_data()
    {
        QTest::addColumn<bool>("confirm");
        QTest::newRow("cancelled") << false;
        QTest::newRow("confirmed") << true;
    }

    // Over a file of the student's the dialog asks first; cancelling leaves the file byte for byte
    // and accepts nothing, and only a confirmation replaces it. Accepted as the user accepts,
    // answered by the question's own buttons.
    void existingFileIsReplacedOnlyWhenConfirmed()
    {
        QFETCH(bool, confirm);
        arrangeHome({QStringLiteral("Documents")});
        const QString path = QDir::homePath() + QStringLiteral("/Documents/Lecture notes.pdf");
        const QByteArray own("%PDF-1.4 the student's own annotated notes");
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(own), own.size());
        }
        ExportRun run(m_harness);
        QSignalSpy accepted(m_dialog, SIGNAL(exportAccepted(QUrl)));
        QSignalSpy rejected(m_dialog, SIGNAL(exportRejected()));

        QVERIFY(QMetaObject::invokeMethod(m_dialog, "showForName",
                                          Q_ARG(QVariant, QStringLiteral("Lecture notes.pdf"))));
        clickSave();

        QQuickItem *answer = nullptr;
        const char *answerName = confirm ? "quorinDialogConfirmButton" : "quorinDialogCancelButton";
        QTRY_VERIFY_WITH_TIMEOUT((answer = questionButton(answerName)) != nullptr, 60000);
        // Clicked once it stands, as a hand would.
        QTRY_VERIFY_WITH_TIMEOUT(replaceQuestion()->property("opened").toBool(), 60000);
        QCOMPARE(replaceQuestion()->property("headerText").toString(),
                 QStringLiteral("Replace \u201c\u2066Lecture notes.pdf\u2069\u201d?"));
        QCOMPARE(accepted.size(), 0);
        QCOMPARE(readAll(path), own);
        clickItem(answer);

        if (!confirm) {
            // The click itself may already have turned the event loop that answers it.
            QTRY_COMPARE_WITH_TIMEOUT(rejected.size(), 1, 60000);
            QCOMPARE(accepted.size(), 0);
            QCOMPARE(readAll(path), own);
            QCOMPARE(run.completed.size() + run.failed.size(), 0);
            return;
        }
        QTRY_COMPARE_WITH_TIMEOUT(accepted.size(), 1, 60000);
        QCOMPARE(accepted.first().first().toUrl().toLocalFile(), path);
        exportTo(run, accepted.first().first().toUrl());
        QCOMPARE(run.completed.size(), 1);
        QCOMPARE(readAll(path), quorin::test::MediaFixtures::readFile(QStringLiteral("pdf/lecture.pdf")));
        QCOMPARE(rejected.size(), 0);
        QVERIFY(QFile::remove(path));
    }

    // Every name a student can type saves the real document under that name, asking first where
    // a file of that name is there already; a name without ".pdf" gets it, and the question is
    // about the file that will be written. Typed into Qt's own dialog and sent with its Save
    // button or Return, as a student does, in a folder with a dot in its path and one without.
    void typedNameSavesThere_data()
    {
        QTest::addColumn<bool>("dotInPath");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("picked");
        QTest::addColumn<bool>("byReturn");
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QString>("expected");

        const QString proposed = QStringLiteral("Challenge rules.pdf");
        for (const bool dotInPath : {true, false}) {
            const auto row = [&](const char *tag, const QString &typed, bool byReturn,
                                 const QStringList &present, const QString &expected,
                                 const QString &picked = QString()) {
                QTest::addRow("%s, %s", tag, dotInPath ? "dot in the folder's path" : "plain folder")
                    << dotInPath << typed << picked << byReturn << present << expected;
            };
            row("proposed name untouched", QString(), false, {}, proposed);
            row("with the suffix", QStringLiteral("my notes.pdf"), false, {}, QStringLiteral("my notes.pdf"));
            row("without the suffix, by Return", QStringLiteral("my notes"), true, {},
                QStringLiteral("my notes.pdf"));
            row("without the suffix, that name taken", QStringLiteral("my notes"), false,
                {QStringLiteral("my notes")}, QStringLiteral("my notes.pdf"));
            row("without the suffix, the PDF there", QStringLiteral("my notes"), true,
                {QStringLiteral("my notes.pdf")}, QStringLiteral("my notes.pdf"));
            row("proposed name retyped", QStringLiteral("Challenge rules"), false, {proposed}, proposed);
            row("number sign", QStringLiteral("Lecture #3"), true, {}, QStringLiteral("Lecture #3.pdf"));
            row("percent escape", QStringLiteral("Notes %41.pdf"), false, {},
                QStringLiteral("Notes %41.pdf"));
            row("percent and question mark", QStringLiteral("100% sure?"), true, {},
                QStringLiteral("100% sure?.pdf"));
            row("Arabic", QString::fromUtf8("ملاحظاتي ١"), false, {}, QString::fromUtf8("ملاحظاتي ١.pdf"));
            row("a folder of its own", QStringLiteral("Week 1/notes"), true, {QStringLiteral("Week 1/")},
                QStringLiteral("Week 1/notes.pdf"));
            row("absolute path", QStringLiteral("$HOME/notes"), false, {}, QStringLiteral("$HOME/notes.pdf"));
            // What was typed before goes: the file picked in the list is the one replaced.
            row("a file picked in the list after typing", QStringLiteral("my notes"), false,
                {QStringLiteral("Week 1.pdf"), proposed}, QStringLiteral("Week 1.pdf"),
                QStringLiteral("Week 1.pdf"));
        }
    }

    void typedNameSavesThere()
    {
        QFETCH(bool, dotInPath);
        QFETCH(QString, typed);
        QFETCH(QString, picked);
        QFETCH(bool, byReturn);
        QFETCH(QStringList, present);
        QFETCH(QString, expected);
        const QByteArray own("%PDF-1.4 the student's own file");
        arrangeDocuments(dotInPath, present, own);
        typed.replace(QStringLiteral("$HOME"), QDir::homePath());
        const QString path = expected.startsWith(QStringLiteral("$HOME"))
                                 ? expected.replace(QStringLiteral("$HOME"), QDir::homePath())
                                 : m_documents + QLatin1Char('/') + expected;
        const bool asks = QFileInfo::exists(path);
        QMap<QString, QByteArray> after = filesAround();
        after.insert(path, quorin::test::MediaFixtures::readFile(QStringLiteral("pdf/lecture.pdf")));

        ExportRun run(m_harness);
        QSignalSpy accepted(m_dialog, SIGNAL(exportAccepted(QUrl)));
        QVERIFY(QMetaObject::invokeMethod(m_dialog, "showForName",
                                          Q_ARG(QVariant, QStringLiteral("Challenge rules.pdf"))));
        if (!typed.isNull())
            typeFileName(typed);
        auto *window = qobject_cast<QQuickWindow *>(m_window.get());
        if (!picked.isEmpty()) {
            QQuickItem *entry = nullptr;
            QTRY_VERIFY_WITH_TIMEOUT((entry = listEntry(picked)) != nullptr, 60000);
            clickItem(entry);
            QTRY_COMPARE_WITH_TIMEOUT(fileNameField()->property("text").toString(), picked, 60000);
        }
        if (byReturn)
            QTest::keyClick(window, Qt::Key_Return);
        else
            clickSave();

        if (asks) {
            QQuickItem *replace = nullptr;
            QTRY_VERIFY_WITH_TIMEOUT((replace = questionButton("quorinDialogConfirmButton")) != nullptr,
                                     60000);
            QTRY_VERIFY_WITH_TIMEOUT(replaceQuestion()->property("opened").toBool(), 60000);
            QCOMPARE(replaceQuestion()->property("headerText").toString(),
                     QStringLiteral("Replace \u201c\u2066%1\u2069\u201d?").arg(QFileInfo(path).fileName()));
            QCOMPARE(accepted.size(), 0);
            QCOMPARE(readAll(path), own);
            clickItem(replace);
        }
        QTRY_COMPARE_WITH_TIMEOUT(accepted.size(), 1, 60000);
        const QUrl destination = accepted.first().first().toUrl();
        QCOMPARE(destination.toLocalFile(), path);

        exportTo(run, destination);
        QCOMPARE(run.completed.size(), 1);
        QCOMPARE(filesAround(), after);
    }

    // A name that cannot be written, its folder being a file: the export fails with words that
    // say so, and nothing changes, the file in the way least of all.
    void typedNameThatCannotBeWritten()
    {
        const QByteArray own("the student's own file, named like a folder");
        arrangeDocuments(false, {QStringLiteral("Week 1")}, own);
        const QMap<QString, QByteArray> before = filesAround();
        ExportRun run(m_harness);
        QSignalSpy accepted(m_dialog, SIGNAL(exportAccepted(QUrl)));
        QVERIFY(QMetaObject::invokeMethod(m_dialog, "showForName",
                                          Q_ARG(QVariant, QStringLiteral("Challenge rules.pdf"))));
        typeFileName(QStringLiteral("Week 1/notes"));
        QTest::keyClick(qobject_cast<QQuickWindow *>(m_window.get()), Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(accepted.size(), 1, 60000);
        QCOMPARE(accepted.first().first().toUrl().toLocalFile(),
                 m_documents + QStringLiteral("/Week 1/notes.pdf"));

        exportTo(run, accepted.first().first().toUrl());
        QCOMPARE(run.failed.size(), 1);
        const auto failure = run.failed.first().at(1).value<AppFailure>();
        QCOMPARE(failure.code, QStringLiteral("PDF_EXPORT_WRITE_FAILED"));
        QCOMPARE(failure.userMessage, QStringLiteral("The document could not be saved to that location."));
        QCOMPARE(filesAround(), before);
    }

    // A name that lands on a folder, typed with its ".pdf" or given it by the rule, sent by Save or
    // Return: the dialog says that it is a folder and asks nothing, and nothing is written, in a
    // folder with a dot in its path and one without. A second try with a free name then saves.
    void aFolderIsSaidToBeAFolder_data()
    {
        QTest::addColumn<bool>("dotInPath");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("byReturn");
        QTest::addColumn<QString>("folderName");
        for (const bool dotInPath : {true, false}) {
            const auto row = [&](const char *tag, const QString &typed, bool byReturn,
                                 const QString &folderName) {
                QTest::addRow("%s, %s", tag, dotInPath ? "dot in the folder's path" : "plain folder")
                    << dotInPath << typed << byReturn << folderName;
            };
            row("typed with the suffix", QStringLiteral("folder.pdf"), false, QStringLiteral("folder.pdf"));
            row("typed with the suffix, by Return", QStringLiteral("folder.pdf"), true,
                QStringLiteral("folder.pdf"));
            row("the suffix added by the rule", QStringLiteral("folder"), false,
                QStringLiteral("folder.pdf"));
            row("in a folder of its own", QStringLiteral("Week 1/folder"), true,
                QStringLiteral("folder.pdf"));
        }
    }

    void aFolderIsSaidToBeAFolder()
    {
        QFETCH(bool, dotInPath);
        QFETCH(QString, typed);
        QFETCH(bool, byReturn);
        QFETCH(QString, folderName);
        const QByteArray own("%PDF-1.4 the student's own file");
        arrangeDocuments(dotInPath,
                         {QStringLiteral("folder.pdf/"), QStringLiteral("folder.pdf/inside.pdf"),
                          QStringLiteral("Week 1/folder.pdf/")},
                         own);
        const QMap<QString, QByteArray> before = filesAround();
        ExportRun run(m_harness);
        QSignalSpy accepted(m_dialog, SIGNAL(exportAccepted(QUrl)));
        QSignalSpy rejected(m_dialog, SIGNAL(exportRejected()));
        QSignalSpy refused(m_dialog, SIGNAL(exportRefused(QString)));
        QSignalSpy questionOpened(replaceQuestion(), SIGNAL(opened()));

        QVERIFY(QMetaObject::invokeMethod(m_dialog, "showForName",
                                          Q_ARG(QVariant, QStringLiteral("Challenge rules.pdf"))));
        typeFileName(typed);
        if (byReturn)
            QTest::keyClick(qobject_cast<QQuickWindow *>(m_window.get()), Qt::Key_Return);
        else
            clickSave();
        QTRY_COMPARE_WITH_TIMEOUT(refused.size(), 1, 60000);
        QCOMPARE(
            refused.first().first().toString(),
            QStringLiteral("\u201c\u2066%1\u2069\u201d is a folder. Choose another name to save the PDF.")
                .arg(folderName));
        // The refusal came after the dialog's own dismissal: whatever would follow it has come too.
        QVERIFY(!m_dialog->property("visible").toBool());
        QCOMPARE(accepted.size() + rejected.size(), 0);
        QCOMPARE(questionOpened.size(), 0);
        QVERIFY(!replaceQuestion()->property("visible").toBool());
        QCOMPARE(run.completed.size() + run.failed.size(), 0);
        QCOMPARE(filesAround(), before);

        // Shown again, a free name saves there.
        QVERIFY(QMetaObject::invokeMethod(m_dialog, "showForName",
                                          Q_ARG(QVariant, QStringLiteral("Challenge rules.pdf"))));
        typeFileName(QStringLiteral("free name"));
        clickSave();
        QTRY_COMPARE_WITH_TIMEOUT(accepted.size(), 1, 60000);
        QCOMPARE(accepted.first().first().toUrl().toLocalFile(),
                 m_documents + QStringLiteral("/free name.pdf"));
        QCOMPARE(refused.size(), 1);
    }

    // A folder picked in the list, with or without ".pdf", and Save, or opened by a double click:
    // the dialog opens the folder, as a file dialog does, and nothing is written, asked or turned
    // down; a name then typed there and sent saves inside it. (Qt 6.4's own dialog greys its Save
    // button out in a folder it opened, whatever is typed; Return sends the name.)
    void aPickedFolderOpens_data()
    {
        QTest::addColumn<QString>("picked");
        QTest::addColumn<bool>("doubleClick");
        QTest::newRow("with the suffix") << QStringLiteral("folder.pdf") << false;
        QTest::newRow("without the suffix") << QStringLiteral("Week 1") << false;
        QTest::newRow("with the suffix, by a double click") << QStringLiteral("folder.pdf") << true;
    }

    void aPickedFolderOpens()
    {
        QFETCH(QString, picked);
        QFETCH(bool, doubleClick);
        const QByteArray own("%PDF-1.4 the student's own file");
        arrangeDocuments(false,
                         {QStringLiteral("folder.pdf/"), QStringLiteral("folder.pdf/old.pdf"),
                          QStringLiteral("Week 1/"), QStringLiteral("Week 1/old.pdf")},
                         own);
        const QMap<QString, QByteArray> before = filesAround();
        ExportRun run(m_harness);
        QSignalSpy accepted(m_dialog, SIGNAL(exportAccepted(QUrl)));
        QSignalSpy refused(m_dialog, SIGNAL(exportRefused(QString)));
        QSignalSpy questionOpened(replaceQuestion(), SIGNAL(opened()));
        QVERIFY(QMetaObject::invokeMethod(m_dialog, "showForName",
                                          Q_ARG(QVariant, QStringLiteral("Challenge rules.pdf"))));
        waitForTheFileList();
        QQuickItem *entry = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((entry = listEntry(picked)) != nullptr, 60000);
        auto *window = qobject_cast<QQuickWindow *>(m_window.get());
        if (doubleClick) {
            QTest::mouseDClick(window, Qt::LeftButton, Qt::NoModifier,
                               entry->mapToScene(QPointF(entry->width() / 2, entry->height() / 2)).toPoint());
        } else {
            clickItem(entry);
            clickSave();
        }
        const QString inside = m_documents + QLatin1Char('/') + picked;
        QTRY_COMPARE_WITH_TIMEOUT(m_dialog->property("currentFolder").toUrl().toLocalFile(), inside, 60000);
        QVERIFY(m_dialog->property("visible").toBool());
        QCOMPARE(accepted.size() + refused.size() + questionOpened.size(), 0);
        QCOMPARE(filesAround(), before);

        typeFileName(QStringLiteral("notes"));
        QTest::keyClick(window, Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(accepted.size(), 1, 60000);
        QCOMPARE(accepted.first().first().toUrl().toLocalFile(), inside + QStringLiteral("/notes.pdf"));
        QCOMPARE(refused.size() + questionOpened.size(), 0);
    }

    void refusalSpeaksTheInterfaceLanguage_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("text");
        QTest::newRow("English") << QStringLiteral("en")
                                 << QStringLiteral(
                                        "\u201c\u2066a b.pdf\u2069\u201d is a folder. Choose another "
                                        "name to save the PDF.");
        QTest::newRow("Arabic") << QStringLiteral("ar")
                                << QString::fromUtf8(
                                       "«\u2066a b.pdf\u2069» مجلد. اختر اسمًا آخر لحفظ ملف PDF.");
    }

    void refusalSpeaksTheInterfaceLanguage()
    {
        QFETCH(QString, language);
        QFETCH(QString, text);
        QTemporaryDir home;
        QVERIFY(home.isValid());
        QVERIFY(QDir(home.path()).mkpath(QStringLiteral("a b.pdf")));
        SettingsController::instance()->setLanguage(language);
        const QString refusal = PdfController::instance()->exportRefusal(
            QUrl::fromLocalFile(home.path() + QStringLiteral("/a b.pdf")), QUrl::fromLocalFile(home.path()),
            QString());
        SettingsController::instance()->setLanguage(QStringLiteral("en"));
        QCOMPARE(refusal, text);
    }

    void replaceQuestionSpeaksTheInterfaceLanguage_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QStringList>("texts");
        QTest::newRow("English") << QStringLiteral("en")
                                 << QStringList{
                                        QStringLiteral("Replace \u201c\u2066a b.pdf\u2069\u201d?"),
                                        QStringLiteral("A file with this name already exists in this "
                                                       "folder. Replacing it overwrites what it holds."),
                                        QStringLiteral("Replace"), QStringLiteral("Cancel")};
        QTest::newRow("Arabic") << QStringLiteral("ar")
                                << QStringList{QString::fromUtf8("استبدال «\u2066a b.pdf\u2069»؟"),
                                               QString::fromUtf8(
                                                   "في هذا المجلد ملف بهذا الاسم. استبداله يمحو ما فيه."),
                                               QString::fromUtf8("استبدال"), QString::fromUtf8("إلغاء")};
    }

    void replaceQuestionSpeaksTheInterfaceLanguage()
    {
        QFETCH(QString, language);
        QFETCH(QStringList, texts);
        SettingsController::instance()->setLanguage(language);
        m_engine.retranslate();
        QObject *question = replaceQuestion();
        question->setProperty("destination",
                              QUrl::fromLocalFile(QDir::homePath() + QStringLiteral("/a b.pdf")));
        const QStringList shown{
            question->property("headerText").toString(), question->property("bodyText").toString(),
            question->property("confirmText").toString(), question->property("cancelText").toString()};
        SettingsController::instance()->setLanguage(QStringLiteral("en"));
        m_engine.retranslate();
        QCOMPARE(shown, texts);
    }

    void resultsComeAfterTheDismissal()
    {
        QSignalSpy accepted(m_dialog, SIGNAL(exportAccepted(QUrl)));
        QSignalSpy rejected(m_dialog, SIGNAL(exportRejected()));
        const QString folder = m_dialog->property("currentFolder").toUrl().toLocalFile();
        QVERIFY(QMetaObject::invokeMethod(m_dialog, "showForName",
                                          Q_ARG(QVariant, QStringLiteral("Lecture #3.pdf"))));
        const QUrl chosen = m_dialog->property("selectedFile").toUrl();

        QVERIFY(QMetaObject::invokeMethod(m_dialog, "accept"));
        QCOMPARE(accepted.size(), 0);
        // The value is the one read when the dialog was accepted, not one set afterwards.
        m_dialog->setProperty("selectedFile", QUrl::fromLocalFile(QStringLiteral("/elsewhere/other.pdf")));
        QVERIFY(accepted.wait(60000));
        QCOMPARE(accepted.size(), 1);
        QCOMPARE(accepted.first().first().toUrl(), chosen);
        QCOMPARE(accepted.first().first().toUrl().toLocalFile(),
                 m_dialog->property("currentFolder").toUrl().toLocalFile() +
                     QStringLiteral("/Lecture #3.pdf"));

        QVERIFY(QMetaObject::invokeMethod(m_dialog, "showForName", Q_ARG(QVariant, QStringLiteral("b.pdf"))));
        QVERIFY(QMetaObject::invokeMethod(m_dialog, "reject"));
        QCOMPARE(rejected.size(), 0);
        QVERIFY(rejected.wait(60000));
        QCOMPARE(accepted.size(), 1);
    }
};

QTEST_MAIN(tst_PdfSaveDialog)
#include "tst_PdfSaveDialog.moc"
