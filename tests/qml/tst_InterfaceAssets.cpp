/*
 * Checks the pictures and fonts bundled in the application's resources: that they decode, that
 * they have the expected view boxes, sizes and colours, and that no SVG file lies among them that
 * is not listed. The table in iconViewBoxes() feeds both the decoding rows and the list of allowed
 * files, so an icon added there is covered by both. The font tests register faces in the font
 * database of the whole process, where they stay for the functions that run later.
 */
#include "app/SvgAssetVerifier.h"
#include "testsupport/QmlTestSetup.h"

#include <QDirIterator>
#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGlyphRun>
#include <QImageReader>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QRawFont>
#include <QSet>
#include <QSvgRenderer>
#include <QTest>
#include <QTextLayout>
#include <memory>

namespace {

// The closing slash matters: relative paths are appended directly, and noOtherSvgAmongTheAssets
// cuts exactly this many characters off to get them back.
const QString kAssets = QStringLiteral(":/qt/qml/Quorin/assets/");
const QString kFamily = QStringLiteral("IBM Plex Sans Arabic");

// The icons with their view box edge; the rest of the 38 are drawn on 24 units.
const QHash<QString, int> &iconViewBoxes()
{
    // Built at the first call and then returned by reference, so the cbegin() and cend() of
    // separate calls belong to the same table.
    static const QHash<QString, int> boxes = [] {
        QHash<QString, int> table;
        // All 38 names start with an edge of 24; the inserts further down replace the value of
        // those drawn on another size.
        for (const char *name : {"arrow-back",    "arrow-down",
                                 "arrow-forward", "arrow-up",
                                 "bell",          "check-green",
                                 "check",         "close",
                                 "download",      "export-pdf",
                                 "eye-off",       "eye",
                                 "forward-10",    "fullscreen-exit",
                                 "fullscreen",    "gear",
                                 "lock",          "mark",
                                 "pause",         "pdf-glass",
                                 "pen-cursor",    "person",
                                 "phone",         "picture-in-picture",
                                 "play-glass",    "play",
                                 "quiz-glass",    "replay-10",
                                 "replay",        "return-to-player",
                                 "support-agent", "telegram",
                                 "trash-red",     "trash",
                                 "vault",         "volume-high",
                                 "volume-low",    "volume-muted"})
            table.insert(QStringLiteral("icons/%1.svg").arg(QLatin1String(name)), 24);
        // Inserting an existing key overwrites it: "icons/lock.svg" goes from 24 to 960 and the
        // table still holds 38 entries.
        for (const char *name : {"lock", "person", "phone"})
            table.insert(QStringLiteral("icons/%1.svg").arg(QLatin1String(name)), 960);
        table.insert(QStringLiteral("icons/pen-cursor.svg"), 28);
        table.insert(QStringLiteral("icons/quiz-glass.svg"), 32);
        table.insert(QStringLiteral("icons/support-agent.svg"), 48);
        return table;
    }();
    return boxes;
}

QStringList allowedSvgFiles()
{
    // The 38 icons and three other files make 41 names, relative to kAssets. The keys of a hash
    // come in no fixed order, so use this only for lookups.
    QStringList files = iconViewBoxes().keys();
    files << QStringLiteral("flags/eg.svg") << QStringLiteral("flags/sa.svg") << QStringLiteral("noise.svg");
    return files;
}

QByteArray readResource(const QString &path)
{
    QFile file(path);
    // A file that can't be opened gives an empty array, just like an empty file; the licence test
    // then fails because its text isn't found.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class tst_InterfaceAssets : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { m_setup.applicationAvailable(); }

    void svgAssetsDecode_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QSizeF>("viewBox");
        for (auto icon = iconViewBoxes().cbegin(); icon != iconViewBoxes().cend(); ++icon)
            QTest::newRow(qPrintable(icon.key())) << icon.key() << QSizeF(icon.value(), icon.value());
        // The table holds a single edge for each square icon, so the 30 by 20 flags, and the noise
        // picture that is no icon, get rows of their own.
        QTest::newRow("flags/eg.svg") << QStringLiteral("flags/eg.svg") << QSizeF(30, 20);
        QTest::newRow("flags/sa.svg") << QStringLiteral("flags/sa.svg") << QSizeF(30, 20);
        QTest::newRow("noise.svg") << QStringLiteral("noise.svg") << QSizeF(200, 200);
    }

    void svgAssetsDecode()
    {
        QFETCH(QString, path);
        QFETCH(QSizeF, viewBox);
        // Checked first so that a missing file is reported by its path and not as a decoding
        // error.
        QVERIFY2(QFile::exists(kAssets + path), qPrintable(path));
        QImageReader reader(kAssets + path);
        const QImage image = reader.read();
        QVERIFY2(!image.isNull(), qPrintable(reader.errorString()));
        // The image reader shows that the file can be drawn, but only the SVG renderer tells its
        // view box. The size alone is compared, not the origin.
        QSvgRenderer drawing(kAssets + path);
        QCOMPARE(drawing.viewBoxF().size(), viewBox);
    }

    void noOtherSvgAmongTheAssets()
    {
        const QStringList allowed = allowedSvgFiles();
        QDirIterator files(kAssets, {QStringLiteral("*.svg")}, QDir::Files, QDirIterator::Subdirectories);
        QStringList unexpected;
        while (files.hasNext()) {
            // The iterator gives full paths: ":/qt/qml/Quorin/assets/icons/bell.svg" becomes
            // "icons/bell.svg", the form used in the allowed list.
            const QString relative = files.next().mid(kAssets.size());
            // This finds files too many, and they are gathered so that one failure names them all.
            // Files that are missing are found by svgAssetsDecode.
            if (!allowed.contains(relative))
                unexpected.append(relative);
        }
        QVERIFY2(unexpected.isEmpty(), qPrintable(unexpected.join(QStringLiteral(", "))));
        QCOMPARE(SvgAssetVerifier::verify(kAssets), 0);
    }

    // These are shown as they are drawn, so the colour in the file is the colour on screen.
    void ownColouredIconsCarryTheirColour_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("colour");
        QTest::newRow("pdf-glass") << QStringLiteral("icons/pdf-glass.svg") << QStringLiteral("#F44336");
        QTest::newRow("play-glass") << QStringLiteral("icons/play-glass.svg") << QStringLiteral("#2196F3");
        QTest::newRow("quiz-glass") << QStringLiteral("icons/quiz-glass.svg") << QStringLiteral("#8B5CF6");
        QTest::newRow("trash-red") << QStringLiteral("icons/trash-red.svg") << QStringLiteral("#ff6568");
        QTest::newRow("person") << QStringLiteral("icons/person.svg") << QStringLiteral("#99a1af");
        // Each row looks for one colour, so an icon drawn in three colours takes three rows with
        // the same path.
        QTest::newRow("pen-cursor body")
            << QStringLiteral("icons/pen-cursor.svg") << QStringLiteral("#f8fafc");
        QTest::newRow("pen-cursor tip")
            << QStringLiteral("icons/pen-cursor.svg") << QStringLiteral("#38bdf8");
        QTest::newRow("pen-cursor outline")
            << QStringLiteral("icons/pen-cursor.svg") << QStringLiteral("#0f172a");
    }

    void ownColouredIconsCarryTheirColour()
    {
        QFETCH(QString, path);
        QFETCH(QString, colour);
        QImageReader reader(kAssets + path);
        // Has to be set before read(), so that the drawing itself is made at this size. Shapes
        // need some pixels they cover fully, because edge pixels are blended and match no colour
        // exactly.
        reader.setScaledSize(QSize(96, 96));
        // A null image stays null when converted, so the check below still catches a failed read.
        const QImage image = reader.read().convertToFormat(QImage::Format_ARGB32);
        QVERIFY(!image.isNull());
        // rgb() sets the alpha to 255, so "#F44336" is sought as 0xfff44336 and only fully opaque
        // pixels can match.
        const QRgb wanted = QColor(colour).rgb();
        bool found = false;
        for (int y = 0; y < image.height() && !found; ++y) {
            for (int x = 0; x < image.width() && !found; ++x)
                found = image.pixel(x, y) == wanted;
        }
        QVERIFY2(found, qPrintable(colour + QStringLiteral(" is nowhere in ") + path));
    }

    void logoIsALargeRgbaImage()
    {
        QImageReader reader(kAssets + QStringLiteral("logo.png"));
        QCOMPARE(reader.format(), QByteArray("png"));
        const QImage logo = reader.read();
        QCOMPARE(logo.size(), QSize(1024, 1024));
        // This tells that the pixel format has an alpha channel, not that some pixel is
        // transparent.
        QVERIFY(logo.hasAlphaChannel());
    }

    void applicationIconHoldsSixSizes()
    {
        QImageReader reader(kAssets + QStringLiteral("icon.ico"));
        QCOMPARE(reader.format(), QByteArray("ico"));
        QCOMPARE(reader.imageCount(), 6);
        QList<int> sizes;
        for (int index = 0; index < reader.imageCount(); ++index) {
            QVERIFY(reader.jumpToImage(index));
            const QImage image = reader.read();
            QVERIFY2(!image.isNull(), qPrintable(reader.errorString()));
            // Each picture must be square, which is why the widths alone are collected.
            QCOMPARE(image.width(), image.height());
            QCOMPARE(image.depth(), 32);
            QVERIFY(image.hasAlphaChannel());
            sizes.append(image.width());
        }
        // The comparison covers the order too: the largest picture comes first in the file.
        QCOMPARE(sizes, QList<int>({256, 128, 64, 48, 32, 16}));
    }

    // A face name serves as the row's tag, as the end of the font's file name and as the style
    // name sought in the database.
    void fontFacesRegister_data()
    {
        QTest::addColumn<QString>("face");
        QTest::addColumn<int>("weight");
        QTest::newRow("Regular") << QStringLiteral("Regular") << 400;
        QTest::newRow("Medium") << QStringLiteral("Medium") << 500;
        QTest::newRow("SemiBold") << QStringLiteral("SemiBold") << 600;
        QTest::newRow("Bold") << QStringLiteral("Bold") << 700;
    }

    void fontFacesRegister()
    {
        QFETCH(QString, face);
        QFETCH(int, weight);
        const QString path = kAssets + QStringLiteral("fonts/IBMPlexSansArabic-%1.ttf").arg(face);
        const int id = QFontDatabase::addApplicationFont(path);
        // addApplicationFont returns -1 on failure, and 0 is a valid id.
        QVERIFY2(id >= 0, qPrintable(path));
        const QStringList families = QFontDatabase::applicationFontFamilies(id);
        QVERIFY2(families.contains(kFamily), qPrintable(families.join(QStringLiteral(", "))));
        // The face joins the one family under its own style, so that a weight asked of the family
        // finds it rather than a synthesised Regular.
        QVERIFY2(QFontDatabase::styles(kFamily).contains(face), qPrintable(face));
        // Faces registered by earlier rows are still in the family, so the weight is asked for by
        // style name: "Medium" has to give 500 whatever else is there.
        QCOMPARE(QFontDatabase::weight(kFamily, face), weight);
    }

    void fontLicenceIsPresent()
    {
        const QByteArray licence =
            readResource(kAssets + QStringLiteral("fonts/IBMPlexSansArabic-LICENSE.txt"));
        QVERIFY(licence.contains("SIL Open Font License"));
    }

    // The Arabic glyphs of a themed text must come from the interface's family itself: a missing
    // or misnamed face would silently fall back to another font.
    void themedArabicTextUsesTheInterfaceFamily()
    {
        // Registered here as well, so that this function also works when it is run alone. The
        // results aren't checked, since fontFacesRegister does that.
        for (const char *face : {"Regular", "Medium", "SemiBold", "Bold"})
            QFontDatabase::addApplicationFont(
                kAssets + QStringLiteral("fonts/IBMPlexSansArabic-%1.ttf").arg(QLatin1String(face)));
        QQmlEngine engine;
        m_setup.qmlEngineAvailable(&engine);
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nimport Quorin\n"
                          "Text { text: \"مرحبا بالطلاب\"; font.family: Theme.fontFamily }\n",
                          QUrl());
        // Declared after the component and the engine, so the object is destroyed before them.
        const std::unique_ptr<QObject> text(component.create());
        QVERIFY2(text, qPrintable(component.errorString()));
        const QFont font = text->property("font").value<QFont>();
        // QFont would only repeat the family that was asked for; QFontInfo tells the one the
        // system found for it.
        QCOMPARE(QFontInfo(font).family(), kFamily);

        QTextLayout layout(text->property("text").toString(), font);
        layout.beginLayout();
        // The layout has no glyphs until a line is made between beginLayout() and endLayout().
        layout.createLine();
        layout.endLayout();
        const QList<QGlyphRun> runs = layout.glyphRuns();
        // Without this check an empty list would let the loop below pass with nothing compared.
        QVERIFY(!runs.isEmpty());
        // Glyphs from different fonts come in separate runs, so a fallback for even one letter
        // shows up as a run with another family.
        for (const QGlyphRun &run : runs)
            QCOMPARE(run.rawFont().familyName(), kFamily);
    }

private:
    quorin::test::QmlTestSetup m_setup;
};

QTEST_MAIN(tst_InterfaceAssets)
#include "tst_InterfaceAssets.moc"
