/*
 * Answers each question from the flags passed in.
 */
#include "media/TransportOutagePolicy.h"

TransportOutagePolicy::Response TransportOutagePolicy::onTransportFailure(const Stream &stream)
{
    // The stopped flag is not read here: a stopped stream that had media still gets WaitOut,
    // though holdsRequests() refuses it.
    return stream.outage || stream.hadMedia ? Response::WaitOut : Response::Rebuild;
}

bool TransportOutagePolicy::holdsRequests(const Stream &stream)
{
    return !stream.stopped && (stream.outage || stream.hadMedia);
}

bool TransportOutagePolicy::proxyHoldsRequests(const Stream &stream)
{
    return !stream.stopped;
}
