/*
 * Builds the sample server's JSON replies: unauthorized() goes through error(), which goes through
 * json(), so refusals and data share one serialisation.
 */
#include "sample-server/SampleAnswers.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

const QString SampleAnswers::dataOrigin = QStringLiteral("https://localhost:8443/");

SampleAnswers::Response SampleAnswers::json(const QJsonValue &value, int status)
{
    // A value that is neither array nor object, such as a string or null, becomes an empty object
    // and is sent as {}.
    const QJsonDocument document =
        value.isArray() ? QJsonDocument(value.toArray()) : QJsonDocument(value.toObject());
    return Response::json(document.toJson(QJsonDocument::Compact), status);
}

SampleAnswers::Response SampleAnswers::error(int status, const QString &code, const QString &message)
{
    return json(QJsonObject{{QStringLiteral("error"), code}, {QStringLiteral("message"), message}}, status);
}

SampleAnswers::Response SampleAnswers::unauthorized()
{
    return error(401, QStringLiteral("unauthorized"), QStringLiteral("Authentication required"));
}

QByteArray SampleAnswers::withServerOrigin(QByteArray text, const QUrl &serverUrl)
{
    // Both origins must end in "/": the match consumes that slash.
    return text.replace(dataOrigin.toUtf8(), serverUrl.toString().toUtf8());
}
