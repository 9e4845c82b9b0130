#pragma once

#include "app/AppFailure.h"

#include <QString>
#include <QtGlobal>

// The failure half of every REST callback. A default-constructed value (no status, no error, an
// empty failure code) means success.
struct NetworkFailure
{
    qint32 httpStatus = 0;
    // The network layer's QNetworkReply::NetworkError; 0 for none.
    qint32 networkError = 0;
    // Text for the user; normally the failure's userMessage.
    QString message;
    bool retryable = false;
    // The failure is about the sign-in; normally the failure's category is "authentication".
    bool authentication = false;
    AppFailure failure;
    // The request itself was given up by its time-out, on its way or while it waited for the
    // answer: the server may have received it and acted on it, and only asking it again tells.
    // False for a failure that came before the request left or from the token refresh it waited
    // for, which the server never acted on, and for every other ending.
    bool requestTimedOut = false;
    // The request's body was handed whole to a connection before the request failed: the server
    // may have read it, whatever ended the request afterwards. Known only for a request with a body;
    // false for a failure that came from the token refresh the request waited for.
    bool requestWritten = false;
};
