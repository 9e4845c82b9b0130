/*
 * Checks how a headphone monitor turns the default output's description into a yes-or-no answer,
 * and that it signals only when that answer changes. Most tests build a monitor over a scripted
 * source, which stands in for the system's devices; a test changes the description there, and the
 * signal reaches the monitor, whose own signals are logged and compared. The last test uses the
 * process-wide instance over the real devices and is skipped where a default output exists.
 */
#include "playback/AudioOutputSource.h"
#include "playback/HeadphoneMonitor.h"
#include "testsupport/SignalLog.h"

#include <QAudioDevice>
#include <QMediaDevices>
#include <QMetaProperty>
#include <QTest>
#include <memory>

using quorin::test::SignalLog;

namespace {

// The system's outputs as the test describes them. A change notice is delivered at once, on this
// thread, so the monitor has judged it by the time changeDefault returns.
class ScriptedAudioOutputSource : public quorin::AudioOutputSource
{
public:
    explicit ScriptedAudioOutputSource(QString description)
        : m_description(std::move(description))
    {
    }

    [[nodiscard]] QString defaultOutputDescription() const override { return m_description; }

    void changeDefault(const QString &description)
    {
        // Stored before the signal goes out, because a slot that runs inside the emit and asks for
        // the description would otherwise still get the old one.
        m_description = description;
        // Emitted even when the description is the same as before; the row about an unchanged
        // default depends on that.
        Q_EMIT outputsChanged();
    }

private:
    QString m_description;
};

struct ScriptedMonitor
{
    std::unique_ptr<HeadphoneMonitor> monitor;
    // Borrowed: ownership went to createWithSource, so use this only while the monitor is alive.
    ScriptedAudioOutputSource *source = nullptr;
};

ScriptedMonitor monitorOver(const QString &description)
{
    auto source = std::make_unique<ScriptedAudioOutputSource>(description);
    // Taken before the move below, which leaves the unique_ptr null.
    ScriptedAudioOutputSource *raw = source.get();
    return {HeadphoneMonitor::createWithSource(std::move(source)), raw};
}

} // namespace

class tst_HeadphoneMonitor : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void descriptionDecidesTheRoute_data();
    void descriptionDecidesTheRoute();
    void changesOfTheAnswerAreAnnounced_data();
    void changesOfTheAnswerAreAnnounced();
    void interfaceReadsTheRouteAndItsChanges();
    void systemWithoutAudioOutputIsNotHeadphones();
};

void tst_HeadphoneMonitor::descriptionDecidesTheRoute_data()
{
    QTest::addColumn<QString>("description");
    QTest::addColumn<bool>("headphones");

    QTest::newRow("External Headphones") << QStringLiteral("External Headphones") << true;
    QTest::newRow("Speakers") << QStringLiteral("Speakers") << false;
    // Letter case does not matter: this counts as headphones, and so does "USB Headset" in the
    // other table.
    QTest::newRow("USB HEADSET") << QStringLiteral("USB HEADSET") << true;
    QTest::newRow("Galaxy Buds") << QStringLiteral("Galaxy Buds") << true;
    // Only the wording counts, so headphones known by a model number alone read as false, and
    // permitsRequiredVideo is expected to be false with them.
    QTest::newRow("Bluetooth headphones named by model") << QStringLiteral("WH-1000XM4") << false;
    QTest::newRow("Linux sink of the built-in jack")
        << QStringLiteral("Built-in Audio Analog Stereo") << false;
    QTest::newRow("no default device") << QString() << false;
    QTest::newRow("Earphones") << QStringLiteral("Wired Earphones") << true;
    QTest::newRow("Earbuds") << QStringLiteral("Sport Earbuds") << true;
    QTest::newRow("AirPods") << QStringLiteral("Student's AirPods Pro") << true;
    // A match needs no word boundary: the "buds" in "Rosebuds" is enough for true.
    QTest::newRow("buds inside a word") << QStringLiteral("Rosebuds Speaker") << true;
    QTest::newRow("HDMI") << QStringLiteral("HDMI / DisplayPort 1 Output") << false;
}

// A monitor reads its first detection at once, whatever its outputs are called.
void tst_HeadphoneMonitor::descriptionDecidesTheRoute()
{
    QFETCH(QString, description);
    QFETCH(bool, headphones);

    const ScriptedMonitor scripted = monitorOver(description);

    QCOMPARE(HeadphoneMonitor::describesHeadphones(description), headphones);
    QCOMPARE(scripted.monitor->detectActiveHeadphoneRoute(), headphones);
    QCOMPARE(scripted.monitor->activeRouteIsHeadphones(), headphones);
    QCOMPARE(scripted.monitor->permitsRequiredVideo(), headphones);
}

void tst_HeadphoneMonitor::changesOfTheAnswerAreAnnounced_data()
{
    QTest::addColumn<QString>("initial");
    QTest::addColumn<QStringList>("changes");
    QTest::addColumn<QStringList>("announced");

    const QString speakers = QStringLiteral("Speakers");
    const QString headphones = QStringLiteral("External Headphones");
    // The answer starts false, turns true, then false again: two changes, two signals, each logged
    // as the signal's name and its argument.
    QTest::newRow("speakers, headphones, speakers")
        << speakers << QStringList{headphones, speakers}
        << QStringList{QStringLiteral("activeRouteChanged:true"), QStringLiteral("activeRouteChanged:false")};
    QTest::newRow("another output that is no headphones either")
        << speakers
        << QStringList{QStringLiteral("HDMI Output"), QStringLiteral("Built-in Audio Analog Stereo")}
        << QStringList{};
    // All three descriptions read as headphones, so the answer stays true throughout and nothing
    // is announced.
    QTest::newRow("one headset for another")
        << QStringLiteral("USB Headset") << QStringList{QStringLiteral("Galaxy Buds"), headphones}
        << QStringList{};
    QTest::newRow("the device list changed, the default did not")
        << headphones << QStringList{headphones} << QStringList{};
    // A null description counts as false, so the first headphones are a change to true.
    QTest::newRow("headphones appear where there was no device")
        << QString() << QStringList{headphones} << QStringList{QStringLiteral("activeRouteChanged:true")};
    QTest::newRow("the last device goes away")
        << headphones << QStringList{QString()} << QStringList{QStringLiteral("activeRouteChanged:false")};
}

// Each change notice is judged before changeDefault returns, so the log is complete at the end.
void tst_HeadphoneMonitor::changesOfTheAnswerAreAnnounced()
{
    QFETCH(QString, initial);
    QFETCH(QStringList, changes);
    QFETCH(QStringList, announced);

    const ScriptedMonitor scripted = monitorOver(initial);
    SignalLog log;
    // Watching starts once the monitor is built, so the log holds only what the scripted changes
    // cause, not anything from construction.
    log.watch(scripted.monitor.get());

    for (const QString &description : changes)
        scripted.source->changeDefault(description);

    // Compares the whole list, so a missing, repeated or misordered signal fails as well.
    QCOMPARE(log.events(), announced);
    QCOMPARE(scripted.monitor->permitsRequiredVideo(), scripted.monitor->activeRouteIsHeadphones());
}

// QML binds to the two properties; a binding follows the route only through its change signal.
void tst_HeadphoneMonitor::interfaceReadsTheRouteAndItsChanges()
{
    const ScriptedMonitor scripted = monitorOver(QStringLiteral("Speakers"));
    const QMetaObject *meta = scripted.monitor->metaObject();

    // An unknown name gives index -1 and an invalid property, which the next check reports.
    const QMetaProperty route = meta->property(meta->indexOfProperty("activeRouteIsHeadphones"));
    QVERIFY(route.isValid());
    QVERIFY(!route.isWritable());
    QCOMPARE(route.notifySignal().name(), QByteArray("activeRouteChanged"));

    const QMetaProperty security = meta->property(meta->indexOfProperty("securityEnabled"));
    QVERIFY(security.isValid());
    // A constant property has no change signal to bind to, so its value must stay the same for the
    // monitor's lifetime.
    QVERIFY(security.isConstant());
    QCOMPARE(security.read(scripted.monitor.get()), QVariant(true));
    QVERIFY(scripted.monitor->securityEnabled());
}

// The process-wide monitor over the real device list. CI has no audio server: no default output,
// an empty description, and no headphones.
void tst_HeadphoneMonitor::systemWithoutAudioOutputIsNotHeadphones()
{
    if (!QMediaDevices::defaultAudioOutput().isNull())
        QSKIP("This machine has a default audio output; the check needs none, as in CI.");

    HeadphoneMonitor *monitor = HeadphoneMonitor::instance();
    // Both calls must return the same object, which this test does not delete.
    QCOMPARE(monitor, HeadphoneMonitor::instance());
    QVERIFY(!monitor->detectActiveHeadphoneRoute());
    QVERIFY(!monitor->activeRouteIsHeadphones());
    QVERIFY(!monitor->permitsRequiredVideo());
    QVERIFY(monitor->securityEnabled());
}

QTEST_GUILESS_MAIN(tst_HeadphoneMonitor)
#include "tst_HeadphoneMonitor.moc"
