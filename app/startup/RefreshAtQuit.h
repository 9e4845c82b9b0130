#pragma once

#include <chrono>

class NetworkManager;

namespace quorin {

// The first step of a quit. From here on no token refresh starts: the platform rotates the refresh
// token as it answers, and an answer that arrives after the process has gone leaves the keychain
// with a token the platform no longer takes, so the next start is signed out. A refresh already
// sent is waited for, at most bound, so that its tokens are stored before the saves of the quit
// run; meanwhile the GUI thread's posted events are delivered (the answer comes from the network
// thread as one, and queued calls of the interface run with it), and no timer fires. Returns false
// when the bound ran out first. GUI thread only; the manager outlives the call.
bool awaitRefreshAtQuit(NetworkManager &network, std::chrono::milliseconds bound);

} // namespace quorin
