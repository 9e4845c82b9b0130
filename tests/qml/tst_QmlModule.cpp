/*
 * Compares the module file that the build puts in the resources with a table, kept by hand here,
 * of the types the module may hold and their folders. moduleTypes() is the expectation and
 * parseTypeLine() takes the real lines apart; a line that is no type line counts as a directive
 * and is checked by a test of its own. The remaining tests go through the subfolders: each needs a
 * module file that points back to the module's root, and a document placed there has to see the
 * module's singletons.
 */
#include "testsupport/QmlTestSetup.h"

#include <QFile>
#include <QHash>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QSet>
#include <QTest>
#include <memory>
#include <optional>

namespace {

// The ":/" form is for QFile; the same place is written "qrc:/qt/qml/Quorin/" in a URL. Folders
// and paths are appended directly, so the closing slash is needed.
const QString kModuleRoot = QStringLiteral(":/qt/qml/Quorin/");

// What the table expects of one type. The path isn't stored: it is the folder, the type's name and
// ".qml" put together.
struct ModuleType
{
    // Relative to the module's root and with a closing slash; empty for a type that lies in the
    // root itself.
    QString folder;
    bool singleton = false;
    // Used by the module's own documents only: its qmldir line is joined by an "internal" line.
    bool internal = false;
};

// Every type the module may hold, with the folder it belongs in. Types arrive with the screens
// and controls that define them; one that is not there yet is absent, never elsewhere.
const QHash<QString, ModuleType> &moduleTypes()
{
    // Filled at the first call and returned by reference afterwards, so iterators taken from
    // separate calls belong to the same table.
    static const QHash<QString, ModuleType> types = [] {
        QHash<QString, ModuleType> table;
        // Enters a group of public types that are no singletons. An insert replaces an earlier
        // entry of the same name, so a name can have one folder only.
        const auto add = [&table](const QString &folder, const QStringList &names) {
            for (const QString &name : names)
                table.insert(name, {folder, false});
        };
        add(QStringLiteral("ui/components/"), {QStringLiteral("QuorinButton"),
                                               QStringLiteral("QuorinBackIconButton"),
                                               QStringLiteral("QuorinCheckBox"),
                                               QStringLiteral("QuorinElidedLabel"),
                                               QStringLiteral("HomeWelcomeBanner"),
                                               QStringLiteral("QuorinIcon"),
                                               QStringLiteral("QuorinTextField"),
                                               QStringLiteral("QuorinSpinner"),
                                               QStringLiteral("QuorinSlider"),
                                               QStringLiteral("QuorinSwitch"),
                                               QStringLiteral("QuorinProgressBar"),
                                               QStringLiteral("QuorinComboBox"),
                                               QStringLiteral("QuorinChevron"),
                                               QStringLiteral("QuorinDropdownPopup"),
                                               QStringLiteral("SearchableComboBox"),
                                               QStringLiteral("QuorinOTPInput"),
                                               QStringLiteral("QuorinVideoPlayer"),
                                               QStringLiteral("VideoPlaybackSession"),
                                               QStringLiteral("VideoPictureInPicture"),
                                               QStringLiteral("VideoPictureInPictureControls"),
                                               QStringLiteral("FullscreenSession"),
                                               QStringLiteral("PdfAnnotationLayer"),
                                               QStringLiteral("QuorinNotice"),
                                               QStringLiteral("QuizSubmissionNotice"),
                                               QStringLiteral("QuizSubmissionAnnouncements"),
                                               QStringLiteral("QuorinFailureState"),
                                               QStringLiteral("PhoneNumberField"),
                                               QStringLiteral("EducationSelector"),
                                               QStringLiteral("FloatingSupportAction"),
                                               QStringLiteral("ResponsiveGrid"),
                                               QStringLiteral("QuorinScrollBar"),
                                               QStringLiteral("QuorinDialog"),
                                               QStringLiteral("TechnicalErrorDialog"),
                                               QStringLiteral("AnnouncementDetailsDialog"),
                                               QStringLiteral("NotificationsDropdown"),
                                               QStringLiteral("RecentlyViewedCard"),
                                               QStringLiteral("DownloadActionControl"),
                                               QStringLiteral("DownloadQualityPopup"),
                                               QStringLiteral("ResourceListTile"),
                                               QStringLiteral("CourseResourceGroup"),
                                               QStringLiteral("CourseTreeChevron"),
                                               QStringLiteral("CourseTreeGuide"),
                                               QStringLiteral("QuorinPdfViewer"),
                                               QStringLiteral("PdfSaveDialog"),
                                               QStringLiteral("PdfAnnotationLayer"),
                                               QStringLiteral("QuorinWatermark"),
                                               QStringLiteral("ProtectedContentShell"),
                                               QStringLiteral("QuorinPopup"),
                                               QStringLiteral("QuorinToolTip"),
                                               QStringLiteral("QuorinShortcutsOverlay"),
                                               QStringLiteral("NavigationSelectionHighlight"),
                                               QStringLiteral("HelpCircleButton"),
                                               QStringLiteral("ActionFeedbackOverlay"),
                                               QStringLiteral("PlayerSettingsMenu"),
                                               QStringLiteral("UpdateBanner"),
                                               QStringLiteral("RequiredUpdateDialog"),
                                               QStringLiteral("ChangelogDialog"),
                                               QStringLiteral("Snackbar"),
                                               QStringLiteral("SnackbarHost")});
        add(QStringLiteral("ui/screens/"),
            {QStringLiteral("Quiz"), QStringLiteral("AppWrapper"), QStringLiteral("Main"),
             QStringLiteral("Login"), QStringLiteral("Home"), QStringLiteral("Course"),
             QStringLiteral("OfflineVault"), QStringLiteral("OfflineVaultRecordsNotice"),
             QStringLiteral("ProfileSettings")});
        add(QStringLiteral("ui/features/course/"), {QStringLiteral("CourseCard")});
        // The regions of the quiz page.
        for (const char *name :
             {"QuizActionBar", "QuizCompactFilterBar", "QuizCompactStrip", "QuizFilterHeading",
              "QuizFilterPill", "QuizMetadataPill", "QuizQuestionCard", "QuizQuestionSidebar",
              "QuizQuestionTile", "QuizResults", "QuizShortcutsSheet", "QuizStartPanel",
              "QuizStartPlaceholder", "QuizSubmitDialog"})
            table.insert(QLatin1String(name), {QStringLiteral("ui/screens/quiz/"), false, true});
        // The regions of the course page.
        for (const char *name :
             {"CourseBranchShimmer", "CourseBreadcrumb", "CourseGroupBackground", "CourseGroupHeaderRow",
              "CourseHeader", "CoursePill", "CourseNavigationPane", "CourseTreeRow"})
            table.insert(QLatin1String(name), {QStringLiteral("ui/screens/course/"), false, true});
        // The parts of list rows made when a row first needs them.
        for (const char *name :
             {"DownloadActionControlParts", "ResourceListTileCheckBox", "ResourceListTileContextLine",
              "ResourceListTileDownload", "ResourceListTileExport", "ResourceListTileParts",
              "ResourceListTileProgressFill", "ResourceListTileSupplement", "ResourceListTileToolTipArea"})
            table.insert(QLatin1String(name), {QStringLiteral("ui/components/"), false, true});
        // The regions of the lecture video page.
        for (const char *name : {"VideoChromeToolButton", "VideoControlPill", "VideoFailureOverlay",
                                 "VideoHeadphonesOverlay", "VideoPlayerShortcuts", "VideoPlayerSurface",
                                 "VideoRestorationCover", "VideoShortcutsSheet", "VideoTransportButton"})
            table.insert(QLatin1String(name), {QStringLiteral("ui/components/player/"), false, true});
        // The regions of the PDF viewer page.
        for (const char *name : {"PdfControlPill", "PdfOutlineSidebar", "PdfPageStepButton",
                                 "PdfPillGlyphButton", "PdfReadingScrollBar"})
            table.insert(QLatin1String(name), {QStringLiteral("ui/components/pdf/"), false, true});
        add(QStringLiteral("ui/screens/settings/"),
            {QStringLiteral("ProfilePane"), QStringLiteral("SecurityPane"), QStringLiteral("AppearancePane"),
             QStringLiteral("IntegrationsPane"), QStringLiteral("AboutPane")});
        add(QStringLiteral("ui/"),
            {QStringLiteral("CourseOutline"), QStringLiteral("ResourceTypePresentation"),
             QStringLiteral("DisplayFormat")});
        // With an empty folder the expected path is just "Theme.qml".
        add(QString(), {QStringLiteral("Theme")});
        add(QStringLiteral("ui/components/"),
            {QStringLiteral("DownloadsWatch"), QStringLiteral("ResourceListTileKit")});
        // Has to come after all the inserts. The index operator would create an entry without a
        // folder for a name not yet there, and a later insert would set the singleton mark back to
        // false.
        for (const char *name :
             {"Theme", "DisplayFormat", "Snackbar", "VideoPlaybackSession", "CourseOutline",
              "ResourceTypePresentation", "DownloadsWatch", "ResourceListTileKit"})
            table[QLatin1String(name)].singleton = true;
        return table;
    }();
    return types;
}

// Gives the lines that aren't blank, in the order of the file. A file that can't be opened gives
// an empty list, the same as an empty file, so callers have to notice that themselves.
QStringList qmldirLines(const QString &path)
{
    QFile file(path);
    // The text mode turns Windows line ends into plain ones, so no carriage return is left at the
    // end of a line.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    QStringList lines;
    const QStringList raw = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    for (const QString &line : raw) {
        // Trimming only decides whether the line is blank. The line is kept as it is, so that a
        // stray blank in it makes the later comparisons fail.
        if (!line.trimmed().isEmpty())
            lines.append(line);
    }
    return lines;
}

// One type line as it stands in the module file, to be held against a ModuleType. The version
// stays empty for an internal line, which has none.
struct TypeLine
{
    bool singleton = false;
    bool internal = false;
    QString name;
    QString version;
    QString path;
};

// A type line: "[singleton ]<Name> <version> <path>", single blanks between the words.
std::optional<TypeLine> parseTypeLine(const QString &line)
{
    // The split keeps empty parts, so a doubled blank adds a word and the line no longer counts as
    // a type line. It also gives at least one part, so first() is valid even for an empty line.
    QStringList words = line.split(QLatin1Char(' '));
    TypeLine type;
    // "internal <Name> <path>": no version, and no type of the module's public surface.
    if (words.first() == QLatin1String("internal")) {
        // In "internal QuizResults ui/screens/quiz/QuizResults.qml" the name is the second word
        // and the path the third. A result without a value means that this is no type line, and
        // the caller decides whether that is an error.
        if (words.size() != 3 || !words.at(2).endsWith(QLatin1String(".qml")))
            return std::nullopt;
        type.internal = true;
        type.name = words.at(1);
        type.path = words.at(2);
        return type;
    }
    if (words.first() == QLatin1String("singleton")) {
        type.singleton = true;
        // With its mark taken off, "singleton Theme 1.0 Theme.qml" has the same three words as an
        // ordinary type line.
        words.removeFirst();
    }
    // The number of words isn't enough: the directive "optional plugin quorin_uiplugin" also has
    // three, and only the missing ".qml" keeps it from being read as a type.
    if (words.size() != 3 || !words.at(2).endsWith(QLatin1String(".qml")))
        return std::nullopt;
    type.name = words.at(0);
    type.version = words.at(1);
    type.path = words.at(2);
    return type;
}

} // namespace

class tst_QmlModule : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        m_setup.applicationAvailable();
        // The engine is prepared once, before a test compiles a document that imports the module.
        m_setup.qmlEngineAvailable(&m_engine);
    }

    void moduleFileHasTheModuleLines()
    {
        const QStringList lines = qmldirLines(kModuleRoot + QStringLiteral("qmldir"));
        // qmldirLines doesn't report a file it can't open, so this separates a missing file from
        // one with wrong lines.
        QVERIFY2(!lines.isEmpty(), "the module file is missing");
        // As a set, neither the order of the directives nor a repeated one matters.
        QSet<QString> directives;
        for (const QString &line : lines) {
            // A type line with a mistake in its form lands here too, and then fails the comparison
            // as an unexpected directive.
            if (!parseTypeLine(line))
                directives.insert(line);
        }
        const QSet<QString> expected{QStringLiteral("module Quorin"),
                                     QStringLiteral("linktarget quorin_uiplugin"),
                                     QStringLiteral("optional plugin quorin_uiplugin"),
                                     QStringLiteral("classname QuorinPlugin"),
                                     QStringLiteral("typeinfo quorin_ui.qmltypes"),
                                     QStringLiteral("prefer :/qt/qml/Quorin/"),
                                     QStringLiteral("depends QtQuick")};
        // The sets must be equal, so an added directive fails the test just as a missing one does.
        QCOMPARE(directives, expected);
    }

    void typeLinesNameKnownTypesInTheirFolders()
    {
        const QStringList lines = qmldirLines(kModuleRoot + QStringLiteral("qmldir"));
        // Names from the ordinary lines go here and those from the internal lines into the second
        // set. A type for the module's own use needs both lines, so it must end up in both.
        QSet<QString> present;
        QSet<QString> internal;
        for (const QString &line : lines) {
            const std::optional<TypeLine> type = parseTypeLine(line);
            // Directives are skipped here, since moduleFileHasTheModuleLines looks at them.
            if (!type)
                continue;
            // Has to come before the lookup below, which would answer an unknown name with a
            // default entry and so hide the real cause.
            QVERIFY2(moduleTypes().contains(type->name), qPrintable(QStringLiteral("unknown type: ") + line));
            const ModuleType expected = moduleTypes().value(type->name);
            // An internal line has no version and no singleton mark, so only its path and the
            // table's mark are checked. The existence of the file is tested on the ordinary line
            // of the same type, which must give the same path.
            if (type->internal) {
                QVERIFY2(expected.internal, qPrintable(QStringLiteral("internal, but public: ") + line));
                QCOMPARE(type->path, expected.folder + type->name + QStringLiteral(".qml"));
                internal.insert(type->name);
                continue;
            }
            QCOMPARE(type->version, QStringLiteral("1.0"));
            // For Main this is "ui/screens/" + "Main" + ".qml".
            QCOMPARE(type->path, expected.folder + type->name + QStringLiteral(".qml"));
            QVERIFY2(type->singleton == expected.singleton, qPrintable(line));
            QVERIFY2(QFile::exists(kModuleRoot + type->path), qPrintable(type->path));
            // Tested before the insert, because a set would swallow the second name without a
            // sign. Internal lines have left the loop by now, so the pair of lines for one type
            // isn't taken for a repeat.
            QVERIFY2(!present.contains(type->name), qPrintable(QStringLiteral("listed twice: ") + line));
            present.insert(type->name);
        }
        // The loop above only judges the lines it finds and would pass with a type left out, so
        // these names are asked for one by one.
        for (const char *name : {"Theme", "DisplayFormat", "Main", "ProfileSettings", "ProfilePane",
                                 "SecurityPane", "AppearancePane", "IntegrationsPane", "AboutPane"})
            QVERIFY2(present.contains(QLatin1String(name)), name);
        // Every region of the quiz, course and video pages is there, and marked as the module's own.
        for (auto type = moduleTypes().cbegin(); type != moduleTypes().cend(); ++type) {
            // A public type may be in the table and not yet in the module file, so only internal
            // ones are required here.
            if (type->internal) {
                QVERIFY2(present.contains(type.key()), qPrintable(type.key()));
                QVERIFY2(internal.contains(type.key()), qPrintable(type.key()));
            }
        }
    }

    // The rows serve two tests, this one and documentsInEveryFolderSeeTheModule. The root isn't
    // among them, as its module file is the full one with the type lines.
    void subfolderModuleFilesPreferTheModule_data()
    {
        QTest::addColumn<QString>("folder");
        for (const char *folder :
             {"ui/", "ui/components/", "ui/components/player/", "ui/components/pdf/", "ui/screens/",
              "ui/screens/settings/", "ui/screens/quiz/", "ui/screens/course/", "ui/features/course/"})
            QTest::newRow(folder) << QString::fromLatin1(folder);
    }

    void subfolderModuleFilesPreferTheModule()
    {
        QFETCH(QString, folder);
        // For the folder "ui/" this opens ":/qt/qml/Quorin/ui/qmldir".
        QFile file(kModuleRoot + folder + QStringLiteral("qmldir"));
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
        QString content = QString::fromUtf8(file.readAll());
        // One line end at the close of the file is accepted; a second one, or any other line,
        // makes the comparison fail.
        if (content.endsWith(QLatin1Char('\n')))
            content.chop(1);
        // The directive sends the engine to the module's root for the module's files, whichever
        // folder's module file it met first.
        QCOMPARE(content, QStringLiteral("prefer :/qt/qml/Quorin/"));
    }

    // A document placed in any folder of the module, as the page stack loads pages by URL, sees
    // the module's singletons through "import Quorin".
    void documentsInEveryFolderSeeTheModule_data() { subfolderModuleFilesPreferTheModule_data(); }

    void documentsInEveryFolderSeeTheModule()
    {
        QFETCH(QString, folder);
        QQmlComponent component(&m_engine);
        // The source is given directly and the URL only says in which folder the document counts
        // as lying, so no Probe.qml has to be there.
        component.setData("import QtQuick\nimport Quorin\n"
                          "QtObject {\n"
                          "    readonly property string family: Theme.fontFamily\n"
                          "    readonly property string size: DisplayFormat.bytes(1073741824)\n"
                          "}\n",
                          QUrl(QStringLiteral("qrc:/qt/qml/Quorin/") + folder + QStringLiteral("Probe.qml")));
        const std::unique_ptr<QObject> probe(component.create());
        // This catches an import or a type that can't be resolved. A binding that fails while it
        // is evaluated still leaves an object, so the values below have to be compared too.
        QVERIFY2(probe, qPrintable(component.errorString()));
        QCOMPARE(probe->property("family").toString(), QStringLiteral("IBM Plex Sans Arabic"));
        // 1073741824 is 1024 * 1024 * 1024, so the units go up in steps of 1024. With steps of
        // 1000 the same number would round to 1.1.
        QCOMPARE(probe->property("size").toString(), QStringLiteral("1.0 GB"));
    }

private:
    quorin::test::QmlTestSetup m_setup;
    // Declared after the set-up object and so destroyed before it.
    QQmlEngine m_engine;
};

QTEST_MAIN(tst_QmlModule)
#include "tst_QmlModule.moc"
