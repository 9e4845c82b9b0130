#pragma once

#include <QByteArray>

// What is left of a plain document once it is no longer needed: its bytes overwritten and its room
// handed to the next large buffer. Used on any thread.
class PlainDocumentBytes
{
public:
    // Overwrites the plain document in place when this is its only holder, and gives its room to
    // the next large document (a transfer hands its document over, so this holds the network's
    // buffer alone). A buffer still shared elsewhere is left alone: zeroing it would first copy the
    // whole document. Empty afterwards.
    static void discard(QByteArray &data);
};
