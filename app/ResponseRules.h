#pragma once

#include "app/AppFailure.h"
#include "app/RestRequester.h"

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace quorin {

// What the client accepts of an answer from the backend, the release service or the telemetry
// collector: how large it may be, how deeply its JSON may nest, the shapes its callers read, the
// failure an unusable answer becomes, and the one log record every failed request leaves.
class ResponseRules
{
public:
    // REST answers and the release service's answer.
    static constexpr qint64 MaximumAnswerBytes = 8 * 1024 * 1024;
    // The client configuration and the telemetry collector's replies are a few hundred bytes.
    static constexpr qint64 MaximumSmallAnswerBytes = 1024 * 1024;
    // How much of an answer waits in a reply before it is taken: what may arrive beyond a limit
    // before the transfer is ended.
    static constexpr qint64 ReadChunkBytes = 64 * 1024;
    // Deeper JSON is refused before it is parsed: no answer of the platform nests a tenth as deep.
    static constexpr int MaximumJsonNesting = 256;
    // The whole of a backend request, redirects included: a trickle of bytes keeps Qt's
    // inactivity time-out from ever firing.
    static constexpr int RequestDeadlineMs = 60000;
    // The longest server message shown to the user, in characters.
    static constexpr int MaximumServerMessageLength = 300;

    // True when arrays and objects nest deeper than the limit anywhere in the text (brackets inside
    // strings do not count). Reads the bytes once, without building anything.
    [[nodiscard]] static bool nestsDeeperThan(const QByteArray &json, int limit);

    // A member a caller reads, with the JSON type it must have.
    using Member = QPair<QString, QJsonValue::Type>;
    // The answer is a JSON object whose listed members have their types where the answer carries
    // them and they are not null.
    [[nodiscard]] static RestAnswerRules::Check object(const QList<Member> &optional = {});
    // The same, and the answer carries every required member, not null and of its type: what a
    // screen cannot work without. An empty object, an error object sent with a success status and
    // an object of nulls are refused by it rather than shown as an empty record.
    [[nodiscard]] static RestAnswerRules::Check object(const QList<Member> &required,
                                                       const QList<Member> &optional);
    // The answer is a list: a top-level array, or an object holding an array under one of the keys.
    [[nodiscard]] static RestAnswerRules::Check list(const QStringList &keys);

    // A 2xx answer the caller cannot read. Retryable: the next answer may be whole.
    [[nodiscard]] static AppFailure unreadableAnswer(int httpStatus, const QString &reason);
    // An answer past its size limit. Not retryable: the same request brings the same answer.
    [[nodiscard]] static AppFailure answerTooLarge(int httpStatus, qint64 limitBytes);

    // The record of one failed request: which route (by fingerprint only), the HTTP status, the
    // failure code and what was wrong; never a URL, a token or a body. detail may be the network
    // layer's own text, whose URLs the log masks.
    static void logFailure(const QString &category, const QString &route, int httpStatus, const QString &code,
                           const QString &detail = QString());

    // A server's own message as the user reads it: at most MaximumServerMessageLength characters.
    [[nodiscard]] static QString shownServerMessage(const QString &message);
};

} // namespace quorin
