#include "testsupport/TokenRefreshTimeOut.h"

#include "net/MediaFetch.h"
#include "net/NetworkManager.h"

namespace quorin::test {

bool TokenRefreshTimeOut::endNow(NetworkManager &network)
{
    // An earlier refresh's transfer may wait for its deletion beside the running one.
    const QList<quorin::MediaFetch *> transfers = network.findChildren<quorin::MediaFetch *>(
        NetworkManager::RefreshTransferName, Qt::FindDirectChildrenOnly);
    for (quorin::MediaFetch *transfer : transfers) {
        if (transfer->isRunning()) {
            transfer->expire();
            return true;
        }
    }
    return false;
}

} // namespace quorin::test
