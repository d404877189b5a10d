#pragma once

#include "api/ApiClient.h"

#include <QPointer>
#include <QString>

#include <QCoroTask>

namespace halvane {

class ApiExecutor;
class SessionStore;

// The one way the signed-in screens call the backend API with the id token.
// The session store hands out the token, renewed first when it is known to
// have expired; the request then goes with it, or without "Authorization"
// when none is stored. Throws, and sends nothing, when the keyring cannot be
// read (KeyringReadError) or the expired session could not be renewed (the
// refresh's transport error, or SessionEndedError); the request's own
// transport error comes through unchanged. The request runs on api; a
// session or an executor already gone is SessionEndedError.
QCoro::Task<ApiClient::Result> authorizedGet(QPointer<SessionStore> session, QPointer<ApiExecutor> api, QString path);

} // namespace halvane
