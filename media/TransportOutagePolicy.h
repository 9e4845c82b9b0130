#pragma once

// Whether a failure of the network that may pass is an outage to wait out or a stream to rebuild.
// Once a lecture has had media from its source (a segment, or the MP4 file), its source is known
// to work: the proxy (or an MP4 stream's worker) holds the player's requests and keeps asking,
// and the player plays on with what it holds or waits where it sought. A rebuild would throw away
// what the player holds, stop a player whose read waits on the network (Qt 6.4 waits up to a
// second for its pipeline to pause), and send a new stream to ask for its key and playlist while
// the network is down. A lecture whose source never answered is rebuilt within the transport
// recovery budget, and fails soon when that does not help; the proxy holds its player's requests
// meanwhile too, for the rebuild's stop to answer. Pure logic, no state.
class TransportOutagePolicy
{
public:
    struct Stream
    {
        // The lecture has had media from its source since it was opened, whatever its stream now.
        bool hadMedia = false;
        // An outage is being waited out.
        bool outage = false;
        // The player was stopped: the stream failed or was left.
        bool stopped = false;
    };

    enum class Response : int {
        WaitOut = 0,
        Rebuild = 1,
    };

    [[nodiscard]] static Response onTransportFailure(const Stream &stream);
    // Whether a request of the stream whose upstream fails in a way that may pass waits and is asked
    // again instead of failing at once.
    [[nodiscard]] static bool holdsRequests(const Stream &stream);
    // Whether the local HLS proxy holds such a request of the player's and asks again: also before
    // the lecture has had media, while its stream is rebuilt all the same. The rebuild's stop
    // answers what the proxy holds, and the player's HLS demuxer runs to its end at once. Answered
    // with the failure, the demuxer waits half a segment before it asks again (GStreamer 1.22's
    // adaptive demuxer, woken only by a seek or a stop of its tasks), and Qt 6.4's stop of the
    // rebuild waits for its pipeline to pause, up to a second, on the caller's thread.
    [[nodiscard]] static bool proxyHoldsRequests(const Stream &stream);
};
