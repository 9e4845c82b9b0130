#include "pdf/PdfController.h"
#include "testsupport/QmlTestSetup.h"

#include <QDir>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>
#include <memory>

// The export's save dialog as the course page drives it, in a window of its own.
class tst_PdfSaveDialog : public QObject
{
    Q_OBJECT

    quorin::test::QmlTestSetup m_setup;
    QQmlEngine m_engine;
    std::unique_ptr<QObject> m_window;
    QObject *m_dialog = nullptr;

private Q_SLOTS:
    void initTestCase()
    {
        m_setup.applicationAvailable();
        // The dialog asks the controller for its folder only; nothing here prepares or exports.
        qmlRegisterSingletonInstance("Quorin.Controllers", 1, 0, "PdfController", PdfController::instance());
        m_setup.qmlEngineAvailable(&m_engine);
    }

    void init()
    {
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
    }

    void properties()
    {
        QCOMPARE(m_dialog->objectName(), QStringLiteral("pdfSaveDialog"));
        QCOMPARE(m_dialog->property("nativeDialogEnabled").toBool(), true);
        QCOMPARE(m_dialog->property("dontUseNativeDialogOption").toInt(), 8);
        QCOMPARE(m_dialog->property("options").toInt(), 0);
        QCOMPARE(m_dialog->property("title").toString(), QStringLiteral("Save PDF as"));
        QCOMPARE(m_dialog->property("nameFilters").toStringList(),
                 QStringList{QStringLiteral("PDF documents (*.pdf)")});
        QCOMPARE(m_dialog->property("defaultSuffix").toString(), QStringLiteral("pdf"));
        QCOMPARE(m_dialog->property("currentFolder").toUrl().toLocalFile(),
                 QDir::homePath() + QStringLiteral("/Documents"));
        QCOMPARE(m_dialog->property("fileMode").toInt(), 2);

        QVERIFY(m_dialog->setProperty("nativeDialogEnabled", false));
        QCOMPARE(m_dialog->property("options").toInt(), 8);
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
        QVERIFY(accepted.wait(5000));
        QCOMPARE(accepted.size(), 1);
        QCOMPARE(accepted.first().first().toUrl(), chosen);
        QCOMPARE(accepted.first().first().toUrl().toLocalFile(),
                 m_dialog->property("currentFolder").toUrl().toLocalFile() +
                     QStringLiteral("/Lecture #3.pdf"));

        QVERIFY(QMetaObject::invokeMethod(m_dialog, "showForName", Q_ARG(QVariant, QStringLiteral("b.pdf"))));
        QVERIFY(QMetaObject::invokeMethod(m_dialog, "reject"));
        QCOMPARE(rejected.size(), 0);
        QVERIFY(rejected.wait(5000));
        QCOMPARE(accepted.size(), 1);
    }
};

QTEST_MAIN(tst_PdfSaveDialog)
#include "tst_PdfSaveDialog.moc"
