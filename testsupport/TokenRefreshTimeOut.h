#pragma once

class NetworkManager;

namespace quorin::test {

// Ends the backend client's token refresh in flight as its transfer time-out would, now: a test
// meets a refresh given up by its time-out without waiting the client's 30 s.
class TokenRefreshTimeOut
{
public:
    TokenRefreshTimeOut() = delete;

    // False when no refresh is under way.
    [[nodiscard]] static bool endNow(NetworkManager &network);
};

} // namespace quorin::test
