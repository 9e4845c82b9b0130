#pragma once

class QNetworkAccessManager;

namespace quorin {

// Ends everything a network access manager of the GUI thread is doing, at once and answering no
// one, and stops its network thread, while the application and the TLS backend still exist.
//
// Qt's network thread calls a reply's side across threads and waits for the answer at some steps
// of a transfer (a TLS handshake's encrypted() and sslErrors(), a request for credentials), and
// clearConnectionCache() stops that thread and waits up to 5 s for it. At a quit the GUI thread
// answers nothing any more: a reply in its handshake then holds the quit for those 5 s. Every
// reply is deleted first, which takes such a waiting call with it (its posted call is dropped and
// the network thread released), so the thread stops at once.
//
// The transfers themselves end with that stop, not with the replies' abort(): on Qt 6.4 a reply
// asks the network thread to abort through a signal of its own, and the disconnect that keeps its
// owners from hearing the abort cuts that signal as well. The connections to the servers close
// when clearConnectionCache() ends the thread; without that call they would stay open.
class NetworkAccessTeardown
{
public:
    static void endAll(QNetworkAccessManager &network);
};

} // namespace quorin
