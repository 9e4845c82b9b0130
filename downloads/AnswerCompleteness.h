#pragma once

#include <QByteArray>
#include <QtGlobal>

// Whether a media answer that ended without an error brought all it meant to. Qt 6.4 fails a body
// that stops short of its Content-Length or of its last chunk, but a body that has neither ends
// with the connection, and Qt reports a connection reset there as a clean end: such a body is
// whole only once the origin confirms that nothing follows it, by its answer to a request for the
// bytes after it.
class AnswerCompleteness
{
public:
    enum class Framing {
        // Content-Length: a body cut short fails.
        Length,
        // Chunked transfer coding: a body cut before its last chunk fails.
        Chunked,
        // Neither: the body ends with the connection, however that ended.
        Close,
    };

    // What the origin's answer to "Range: bytes=<held>-" says of the held bytes.
    enum class Confirmation {
        // Nothing follows them: a 416 that names the held size as the total, or no total; a 200
        // whose length is the held size.
        Whole,
        // A 206 that starts right after them: the body was cut, and this is its rest.
        Continues,
        // The origin's resource is not the one held from: a 416 or a 200 of another size, a 206
        // that starts elsewhere or names no range.
        Differs,
        // Nothing can be told: a 200 without a length (the origin ignores ranges and lengths), or
        // another answer.
        Unknown,
    };

    AnswerCompleteness() = delete;

    [[nodiscard]] static Framing framing(const QByteArray &contentLength, const QByteArray &transferEncoding);
    [[nodiscard]] static Confirmation confirm(int status, const QByteArray &contentRange,
                                              const QByteArray &contentLength, qint64 heldBytes);

    // "bytes 1000-1999/2000": the first byte, or -1 when the header names none.
    [[nodiscard]] static qint64 rangeStart(const QByteArray &contentRange);
    // The total after the "/", or 0 when the header gives none ("*" or nothing).
    [[nodiscard]] static qint64 rangeTotal(const QByteArray &contentRange);
    // A Content-Length value, or -1 when it is absent or not a length.
    [[nodiscard]] static qint64 length(const QByteArray &contentLength);
};
