#pragma once

#include "api/ApiClient.h"
#include "net/HttpClient.h"

#include <QFuture>

namespace halvane {

// Where the backend API's requests run: one thread of their own with its own
// event loop and HTTP client, so a large body arrives and is checked there
// while the main thread only waits on the result. Requests
// of different clients run side by side on it, as each is only ever waiting
// for the network between its steps.
namespace ApiExecutor {
// Sends the request there and checks the answer's body as strict UTF-8 as it
// arrives (the empty text when it is not valid UTF-8). The future holds the result or the
// request's TransportError.
QFuture<ApiClient::Result> run(HttpRequest request);
// Starts the thread, its HTTP client and the TLS library without waiting
// for any of it, for the requests a restored session is about to send.
// Idempotent.
void prepare();
} // namespace ApiExecutor

} // namespace halvane
