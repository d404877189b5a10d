// Shared objects that stand where the network module is looked for but are
// not it: one of another version, one without the module's entry.
#include "net/NetworkModuleInterface.h"

#ifdef FOREIGN_MODULE_VERSION
namespace {
const halvane::NetworkModuleInterface foreign{FOREIGN_MODULE_VERSION, nullptr, nullptr, nullptr, nullptr, nullptr};
}

extern "C" __attribute__((visibility("default"))) const halvane::NetworkModuleInterface* halvane_network_module()
{
    return &foreign;
}
#else
extern "C" __attribute__((visibility("default"))) int some_other_library()
{
    return 0;
}
#endif
