// A client process for the restart tests: the real process-wide download manager with its vault
// on the session's Secret Service, its records and cache in the folders it inherits, signed in
// from that keychain, trusting QUORIN_CA_FILE. It is driven through standard input, one command a
// line:
//   start <lectureId> <url>   starts the lecture's download (course "c-1", type "VIDEO")
//   resume <lectureId>, pause <lectureId>
//   rows                      prints "rows " and the manager's list of downloads as compact JSON
//   barrier <url>             GETs the URL through the manager's own network access and prints
//                             "barrier" when the answer is in: what the manager sent before has
//                             reached the server by then
//   quit                      leaves the event loop
// and reports on standard output, one event a line: "ready" once the vault can download,
// "progress <lectureId> <percent>" at each whole percent, "completed <lectureId>",
// "failed <lectureId> <message>" and "changed".
#include "app/Endpoints.h"
#include "downloads/DownloadManager.h"
#include "media/CryptoManager.h"
#include "net/NetworkManager.h"

#include <QCoreApplication>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSocketNotifier>
#include <cstdio>
#include <unistd.h>

namespace {

void emitLine(const QByteArray &line)
{
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

class Driver : public QObject
{
public:
    explicit Driver(DownloadManager *manager)
        : m_manager(manager)
        , m_input(STDIN_FILENO, QSocketNotifier::Read)
    {
        connect(&m_input, &QSocketNotifier::activated, this, &Driver::readInput);
        connect(manager, &DownloadManager::progressChanged, this, [this](const QString &id, double progress) {
            const int percent = int(progress * 100);
            if (m_percent.value(id, -1) == percent)
                return;
            m_percent.insert(id, percent);
            emitLine("progress " + id.toUtf8() + ' ' + QByteArray::number(percent));
        });
        connect(manager, &DownloadManager::downloadCompleted, this,
                [](const QString &id) { emitLine("completed " + id.toUtf8()); });
        connect(manager, &DownloadManager::downloadFailed, this,
                [](const QString &id, const AppFailure &failure) {
                    emitLine("failed " + id.toUtf8() + ' ' + failure.userMessage.toUtf8());
                });
        connect(manager, &DownloadManager::downloadsChanged, this, [] { emitLine("changed"); });
        connect(manager, &DownloadManager::canDownloadChanged, this, &Driver::announceReady);
        announceReady();
    }

private:
    void announceReady()
    {
        if (!m_ready && m_manager->canDownload()) {
            m_ready = true;
            emitLine("ready");
        }
    }

    void readInput()
    {
        char chunk[4096];
        const ssize_t received = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (received <= 0) {
            m_input.setEnabled(false);
            QCoreApplication::quit();
            return;
        }
        m_pending.append(chunk, qsizetype(received));
        qsizetype end = 0;
        while ((end = m_pending.indexOf('\n')) >= 0) {
            const QByteArray line = m_pending.left(end).trimmed();
            m_pending.remove(0, end + 1);
            run(QString::fromUtf8(line).split(u' ', Qt::SkipEmptyParts));
        }
    }

    void run(const QStringList &words)
    {
        const QString command = words.value(0);
        const QString argument = words.value(1);
        if (command == QLatin1String("start"))
            m_manager->startDownload(QStringLiteral("c-1"), argument, words.value(2),
                                     QStringLiteral("Lecture"), QStringLiteral("VIDEO"));
        else if (command == QLatin1String("resume"))
            m_manager->resumeDownload(argument);
        else if (command == QLatin1String("pause"))
            m_manager->pauseDownload(argument);
        else if (command == QLatin1String("rows"))
            emitLine("rows " + QJsonDocument(QJsonArray::fromVariantList(m_manager->allDownloads()))
                                   .toJson(QJsonDocument::Compact));
        else if (command == QLatin1String("barrier"))
            barrier(QUrl(argument));
        else if (command == QLatin1String("quit"))
            QCoreApplication::quit();
    }

    void barrier(const QUrl &url)
    {
        auto *network = m_manager->findChild<QNetworkAccessManager *>(QString(), Qt::FindDirectChildrenOnly);
        if (!network) {
            emitLine("barrier-failed");
            return;
        }
        QNetworkReply *reply = network->get(QNetworkRequest(url));
        connect(reply, &QNetworkReply::finished, this, [reply] {
            reply->deleteLater();
            emitLine(reply->error() == QNetworkReply::NoError ? "barrier" : "barrier-failed");
        });
    }

    DownloadManager *m_manager;
    QSocketNotifier m_input;
    QByteArray m_pending;
    QHash<QString, int> m_percent;
    bool m_ready = false;
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    // The client's names, which place its settings store and its cache folder.
    QCoreApplication::setOrganizationName(QStringLiteral("quorin"));
    QCoreApplication::setApplicationName(QStringLiteral("desktop"));
    quorin::Endpoints::instance().installCertificateAuthority();
    QObject::connect(&application, &QCoreApplication::aboutToQuit, &application,
                     &DownloadManager::saveBeforeExit);
    // As at start-up: the network manager starts the vault, which reads the device key from the
    // keychain.
    CryptoManager::installStartHook();
    static_cast<void>(NetworkManager::instance());
    Driver driver(DownloadManager::instance());
    return QCoreApplication::exec();
}
