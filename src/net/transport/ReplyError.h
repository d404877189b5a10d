#pragma once

#include "net/TransportError.h"

#include <QNetworkReply>

namespace halvane {

// The TransportError of a finished reply that has no HTTP status; timedOut:
// the transfer timeout ended it.
TransportError transportErrorFromReply(const QNetworkReply& reply, bool timedOut);

} // namespace halvane
