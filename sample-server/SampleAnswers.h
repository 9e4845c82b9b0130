#pragma once

#include "testsupport/FixtureServer.h"

#include <QJsonValue>
#include <QString>
#include <QUrl>

// The JSON answers the sample platform's routes share: a compact JSON body, the refusal
// {"error": code, "message": text}, and links of the data files moved to the server's own origin.
class SampleAnswers
{
public:
    using Response = quorin::test::FixtureServer::Response;

    // The origin the data files write their links for (the demo's port).
    static const QString dataOrigin;

    [[nodiscard]] static Response json(const QJsonValue &value, int status = 200);
    [[nodiscard]] static Response error(int status, const QString &code, const QString &message);
    // 401 for a request without a valid access token.
    [[nodiscard]] static Response unauthorized();
    // The text with every link on dataOrigin moved to serverUrl (the server's root, ending in "/"),
    // so that a platform on another port serves what its answers name.
    [[nodiscard]] static QByteArray withServerOrigin(QByteArray text, const QUrl &serverUrl);
};
