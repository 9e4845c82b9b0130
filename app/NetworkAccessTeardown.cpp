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
        QObject::disconnect(reply, nullptr, nullptr, nullptr);
        reply->abort();
        delete reply.data();
    }
    network.clearConnectionCache();
}

} // namespace quorin
