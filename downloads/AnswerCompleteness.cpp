/*
 * Pure header arithmetic that tells a finished body from a cut one, with no state kept between
 * calls. The framing of an answer comes first; the verdict on a later range request then weighs
 * its status and headers against the bytes held. Both rest on the same small parsers, which turn
 * malformed headers into sentinels instead of errors.
 */
#include "downloads/AnswerCompleteness.h"

#include <algorithm>

AnswerCompleteness::Framing AnswerCompleteness::framing(const QByteArray &contentLength,
                                                        const QByteArray &transferEncoding)
{
    // A chunked body ignores any length beside it, as Qt does.
    if (transferEncoding.toLower().contains("chunked"))
        return Framing::Chunked;
    // A malformed or negative length counts as absent, so such a body still needs confirming.
    return length(contentLength) >= 0 ? Framing::Length : Framing::Close;
}

AnswerCompleteness::Confirmation AnswerCompleteness::confirm(int status, const QByteArray &contentRange,
                                                             const QByteArray &contentLength,
                                                             qint64 heldBytes)
{
    switch (status) {
    case 416: {
        // "bytes */2000": the size the origin holds; without it, only that nothing lies there.
        const qsizetype slash = contentRange.indexOf('/');
        const QByteArray total = slash < 0 ? QByteArray() : contentRange.mid(slash + 1).trimmed();
        if (total.isEmpty() || total == "*")
            return Confirmation::Whole;
        bool converted = false;
        const qint64 size = total.toLongLong(&converted);
        // A total that is no number differs too.
        return converted && size == heldBytes ? Confirmation::Whole : Confirmation::Differs;
    }
    case 206:
        // A missing or unreadable range gives -1, which no byte count equals.
        return rangeStart(contentRange) == heldBytes ? Confirmation::Continues : Confirmation::Differs;
    case 200: {
        const qint64 whole = length(contentLength);
        if (whole < 0)
            return Confirmation::Unknown;
        return whole == heldBytes ? Confirmation::Whole : Confirmation::Differs;
    }
    default:
        return Confirmation::Unknown;
    }
}

qint64 AnswerCompleteness::rangeStart(const QByteArray &contentRange)
{
    const QByteArray text = contentRange.trimmed();
    if (!text.startsWith("bytes "))
        return -1;
    const qsizetype dash = text.indexOf('-');
    bool converted = false;
    // In "bytes 1000-1999/2000" the dash is at 10, so four characters from 6 give 1000. Without a
    // dash the slice runs to the end, hence the check on dash below.
    const qint64 start = text.mid(6, dash - 6).trimmed().toLongLong(&converted);
    return dash > 6 && converted && start >= 0 ? start : -1;
}

qint64 AnswerCompleteness::rangeTotal(const QByteArray &contentRange)
{
    const qsizetype slash = contentRange.indexOf('/');
    // "*" fails to convert and yields 0.
    return slash < 0 ? 0 : std::max<qint64>(0, contentRange.mid(slash + 1).trimmed().toLongLong());
}

qint64 AnswerCompleteness::length(const QByteArray &contentLength)
{
    bool converted = false;
    const qint64 value = contentLength.trimmed().toLongLong(&converted);
    // Zero is a valid length, so absence needs -1.
    return converted && value >= 0 ? value : -1;
}
