#include "app/NetworkAccessTeardown.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>

namespace quorin {

void NetworkAccessTeardown::endAll(QNetworkAccessManager &network)
{
    // A reply is the manager's child from its creation, so none is missed; its owners keep it
    // through guarded pointers, which the deletion clears.
    const QList<QNetworkReply *> found = network.findChildren<QNetworkReply *>();
    QList<QPointer<QNetworkReply>> replies(found.cbegin(), found.cend());
    for (const QPointer<QNetworkReply> &reply : replies) {
        if (!reply)
            continue;
        // Its owner hears nothing: the quit is no failure to report, nor to answer with a retry.
        // The reply's own request to the network thread to abort is cut with the rest, so the
        // abort ends this side alone; the connection ends with the thread below.
        QObject::disconnect(reply, nullptr, nullptr, nullptr);
        reply->abort();
        delete reply.data();
    }
    // Stops the network thread, which closes every connection the replies had open.
    network.clearConnectionCache();
}

} // namespace quorin
