/*
 * Builds progress controllers over a network fixture and reads the settings store behind them, so
 * that a test can compare what a controller reports with what it wrote. init() has to run before a
 * controller is made, because makeController() hands over a raw client pointer and a clock that
 * reads this harness. The static readers open the store anew on each call and know its layout: a
 * list of records under learningActivity/ plus the user, and a list of queue entries under
 * learningProgressPending/ plus the user. The record builders supply the maps that stored records
 * are compared with.
 */
#include "tests/learning/LearningProgressHarness.h"

#include "app/PreferencesStore.h"

#include <QFile>
#include <QTimer>

namespace quorin::test {

void LearningProgressHarness::init()
{
    // The client is built from the network harness, so that has to be set up first. The fixed UTC
    // start makes nowStamp() begin at 2024-05-01T10:00:00Z on every run.
    m_network.init();
    m_manager = m_network.makeManager();
    m_now = QDateTime(QDate(2024, 5, 1), QTime(10, 0, 0), Qt::UTC);
}

void LearningProgressHarness::cleanup()
{
    // The client goes before the network harness it was made from.
    m_manager.reset();
    m_network.cleanup();
}

std::unique_ptr<LearningProgressController>
LearningProgressHarness::makeController(const ControllerOptions &options)
{
    LearningProgressController::Configuration configuration;
    // The harness keeps ownership. Calling setManager() later destroys the client this controller
    // points to, so a test replaces the client before it makes a controller.
    configuration.networkManager = m_manager.get();
    configuration.saveIntervalMs = options.saveIntervalMs;
    configuration.retryIntervalMs = options.retryIntervalMs;
    // The time is read at each call, so advanceSeconds() also moves the clock of controllers built
    // earlier. The captured harness has to outlive them.
    configuration.currentUtc = [this] { return m_now; };
    return std::make_unique<LearningProgressController>(std::move(configuration));
}

std::unique_ptr<LearningProgressController>
LearningProgressHarness::makeSignedInController(const QString &userId, const ControllerOptions &options)
{
    auto controller = makeController(options);
    controller->setUserId(userId);
    return controller;
}

QTimer *LearningProgressHarness::saveTimer(LearningProgressController &controller)
{
    // The object name is the only link to the controller's timer; if it is renamed there, this
    // returns null.
    return controller.findChild<QTimer *>(QStringLiteral("saveTimer"));
}

QTimer *LearningProgressHarness::retryTimer(LearningProgressController &controller)
{
    return controller.findChild<QTimer *>(QStringLiteral("retryTimer"));
}

QVariant LearningProgressHarness::stored(const QString &key)
{
    return quorin::PreferencesStore::open()->value(key);
}

bool LearningProgressHarness::isStored(const QString &key)
{
    return quorin::PreferencesStore::open()->contains(key);
}

QVariantList LearningProgressHarness::storedRecords(const QString &userId)
{
    // A missing key converts to an empty list, so a user with nothing stored reads as having no
    // records.
    return stored(QStringLiteral("learningActivity/") + userId).toList();
}

QVariantMap LearningProgressHarness::storedRecord(const QString &userId, const QString &resourceId)
{
    for (const QVariant &record : storedRecords(userId)) {
        if (record.toMap().value(QStringLiteral("r_id")).toString() == resourceId)
            return record.toMap();
    }
    return {};
}

QVariant LearningProgressHarness::storedField(const QString &userId, const QString &resourceId,
                                              const QString &key)
{
    // A missing record and a missing key both give an invalid QVariant.
    return storedRecord(userId, resourceId).value(key);
}

QStringList LearningProgressHarness::ids(const QVariantList &records)
{
    QStringList ids;
    for (const QVariant &record : records)
        ids.append(record.toMap().value(QStringLiteral("r_id")).toString());
    return ids;
}

QStringList LearningProgressHarness::queuedIds(const QString &userId)
{
    QStringList ids;
    // Queue entries name their resource under resourceId, while activity records use r_id, so
    // ids() cannot read them.
    for (const QVariant &entry : stored(QStringLiteral("learningProgressPending/") + userId).toList())
        ids.append(entry.toMap().value(QStringLiteral("resourceId")).toString());
    return ids;
}

QString LearningProgressHarness::progressRoute(const QString &resourceId)
{
    // The id goes in as given, so an id with reserved characters has to be percent-encoded by the
    // caller.
    return QStringLiteral("/api/v1/contents/") + resourceId + QStringLiteral("/progress");
}

void LearningProgressHarness::seed(const QString &key, const QVariant &value)
{
    quorin::PreferencesStore::open()->setValue(key, value);
}

QString LearningProgressHarness::storeFileName()
{
    return quorin::PreferencesStore::open()->fileName();
}

QByteArray LearningProgressHarness::storeBytes()
{
    QFile file(storeFileName());
    // A file that cannot be opened gives the same empty result as an empty file.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QVariantMap LearningProgressHarness::openedRecord(const QString &resourceId, const QString &type,
                                                  const QString &url, const QString &timestamp)
{
    // The descriptive values repeat the arguments that open() passes, so a change to one needs the
    // same change in the other. completed is false, which fits an opening without
    // initiallyCompleted.
    return {
        {QStringLiteral("r_id"), resourceId},
        {QStringLiteral("c_id"), QStringLiteral("c1")},
        {QStringLiteral("sectionId"), QStringLiteral("s1")},
        {QStringLiteral("title"), QStringLiteral("Title of ") + resourceId},
        {QStringLiteral("course"), QStringLiteral("Course one")},
        {QStringLiteral("r_type"), type},
        {QStringLiteral("img"), QStringLiteral("https://media.example/c1.png")},
        {QStringLiteral("url"), url},
        {QStringLiteral("positionMs"), qint64(0)},
        {QStringLiteral("durationMs"), qint64(0)},
        {QStringLiteral("pageIndex"), -1},
        {QStringLiteral("pageCount"), 0},
        {QStringLiteral("prog"), 0.0},
        {QStringLiteral("completed"), false},
        {QStringLiteral("watermarkEnabled"), true},
        {QStringLiteral("isShareable"), false},
        {QStringLiteral("hiddenFromRecent"), false},
        {QStringLiteral("timestamp"), timestamp},
    };
}

QVariantMap LearningProgressHarness::completionRecord(const QString &resourceId, const QString &timestamp)
{
    // prog stays 0.0 although completed is true: the stored record holds the reported place, not
    // the completion.
    return {
        {QStringLiteral("r_id"), resourceId},      {QStringLiteral("c_id"), QStringLiteral("c1")},
        {QStringLiteral("completed"), true},       {QStringLiteral("positionMs"), qint64(0)},
        {QStringLiteral("durationMs"), qint64(0)}, {QStringLiteral("pageIndex"), -1},
        {QStringLiteral("pageCount"), 0},          {QStringLiteral("prog"), 0.0},
        {QStringLiteral("timestamp"), timestamp},
    };
}

void LearningProgressHarness::open(LearningProgressController &controller, const QString &resourceId,
                                   const QString &type, const QString &url, bool initiallyCompleted)
{
    controller.recordOpened(resourceId, QStringLiteral("c1"), QStringLiteral("s1"),
                            QStringLiteral("Title of ") + resourceId, QStringLiteral("Course one"), type,
                            QStringLiteral("https://media.example/c1.png"), url, initiallyCompleted, true,
                            false);
}

void LearningProgressHarness::recordSignals(LearningProgressController &controller, QStringList &events)
{
    // The inner lambda keeps the name pointer and a reference to events, so the names have to be
    // literals and the list has to outlive the controller's signals.
    const auto note = [&events](const char *name) {
        return [&events, name] { events.append(QLatin1String(name)); };
    };
    QObject::connect(&controller, &LearningProgressController::userChanged, &controller, note("userChanged"));
    QObject::connect(&controller, &LearningProgressController::recentItemsChanged, &controller,
                     note("recentItemsChanged"));
    QObject::connect(&controller, &LearningProgressController::revisionChanged, &controller,
                     note("revisionChanged"));
}

} // namespace quorin::test
