#include "testsupport/RequestTimeOut.h"

#include "net/MediaFetch.h"
#include "net/NetworkManager.h"

namespace quorin::test {

bool RequestTimeOut::endNow(NetworkManager &network, const QString &path)
{
    // The manager's transfers are its direct children; a finished one may wait for its deletion.
    const QList<quorin::MediaFetch *> transfers =
        network.findChildren<quorin::MediaFetch *>(QString(), Qt::FindDirectChildrenOnly);
    for (quorin::MediaFetch *transfer : transfers) {
        if (transfer->isRunning() && transfer->url().path().endsWith(QStringLiteral("/api/v1/") + path)) {
            transfer->expire();
            return true;
        }
    }
    return false;
}

} // namespace quorin::test
