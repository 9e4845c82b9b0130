#pragma once

#include "app/AppFailure.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QtGlobal>
#include <functional>

namespace quorin {

// The REST verbs, numbered as the REST client numbers them.
enum class RestMethod { Get = 0, Post = 1, Put = 2, Patch = 3, Delete = 4 };

// The reply of one REST call: the parsed body (null when there is none) and the failure, whose
// empty code means success. Runs once, on the GUI thread.
using RestReply = std::function<void(const QJsonDocument &body, const AppFailure &failure)>;

// What a caller accepts of a successful answer. The REST client applies it before the reply is
// handed over, so an answer the caller cannot use arrives as a failure ("INVALID_RESPONSE" or
// "RESPONSE_TOO_LARGE") with its log record, never as an empty success.
struct RestAnswerRules
{
    // Judges the parsed body of a 2xx answer: an empty text when the caller can use it, else a
    // short word saying what is wrong ("not_object", "member_type"), which goes to the log.
    // Without a check every answer is taken, and a body that is not JSON arrives as a null
    // document (a caller that reads nothing of the answer is not failed for it).
    using Check = std::function<QString(const QJsonDocument &body)>;
    Check check;
    // The most bytes of an answer the caller takes; 0 means the REST client's own limit.
    qint64 maximumBytes = 0;
};

// How this layer reaches the backend's REST API. The REST client lives in a higher layer, so
// start-up hands it down as this function. path is relative to the API root.
using RestRequester = std::function<void(RestMethod method, const QString &path, const QJsonObject &body,
                                         const RestAnswerRules &rules, RestReply reply)>;

} // namespace quorin
