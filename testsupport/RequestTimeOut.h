#pragma once

#include <QString>

class NetworkManager;

namespace quorin::test {

// Ends the backend client's request in flight to one path as its own transfer time-out would, now:
// a test meets a request given up while the server holds it, without waiting the client's 30 s and
// whatever the machine's speed.
class RequestTimeOut
{
public:
    RequestTimeOut() = delete;

    // path: relative to the API root, as the client sends it ("attempts/a1/submit"). False when no
    // request to it is under way.
    [[nodiscard]] static bool endNow(NetworkManager &network, const QString &path);
};

} // namespace quorin::test
