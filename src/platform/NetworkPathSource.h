#pragma once

#include <functional>
#include <memory>

namespace halvane {

enum class NetworkPathStatus { satisfied, unsatisfied, requiresConnection };

// A stream of network path statuses. The handler runs on the source's own
// thread, one update at a time; cancel() ends the stream and waits until no
// handler call is running any more.
class NetworkPathSource {
public:
    using Handler = std::function<void(NetworkPathStatus)>;
    virtual ~NetworkPathSource() = default;
    // Replaces any earlier handler; a second start keeps one stream.
    virtual void start(Handler handler) = 0;
    virtual void cancel() = 0;
};

// GIO's GNetworkMonitor on a thread of its own.
std::unique_ptr<NetworkPathSource> makeGioNetworkPathSource();

} // namespace halvane
