/*
 * Adds to the settings panes' set-up a network and user for the quiz, and a reading of the
 * diagnostics log as maps for QML. The log is parsed anew on each call, so nothing is kept between
 * calls.
 */
#include "testsupport/HomeTestSetup.h"

#include "app/UiPerformanceTracker.h"
#include "net/NetworkManager.h"
#include "testsupport/LogLineParser.h"

#include <QVariantMap>

namespace quorin::test {

HomeTestSetup::HomeTestSetup() = default;

HomeTestSetup::~HomeTestSetup() = default;

void HomeTestSetup::attachPerformanceWindow(QQuickWindow *window)
{
    UiPerformanceTracker::instance()->attachWindow(window);
}

QuizController::Configuration HomeTestSetup::quizControllerConfiguration()
{
    // The base class fills in the rest; only the network and the user are set here.
    QuizController::Configuration configuration = SettingsPaneTestSetup::quizControllerConfiguration();
    configuration.network = NetworkManager::instance();
    configuration.userId = [] { return QStringLiteral("u1"); };
    return configuration;
}

QVariantList HomeTestSetup::completedActions() const
{
    return logRecords(QStringLiteral("action_complete"));
}

QVariantList HomeTestSetup::logRecords(const QString &event) const
{
    QVariantList found;
    const QStringList lines = diagnosticLogText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &line : lines) {
        const LogLineParser::Record record = LogLineParser::parse(line);
        if (!record.valid || record.event() != event)
            continue;
        QVariantMap fields;
        // A map keeps one value for each key: of a repeated key the last one stays.
        for (const auto &[key, value] : record.fields)
            fields.insert(key, value);
        found.append(fields);
    }
    return found;
}

} // namespace quorin::test
