// The alternate edition's cloud dispatch: the topic selects the action, the
// payload is the command. Input: a flags byte (see alt_rig.h), the topic up
// to the first line end, then the payload.
#include "alt_rig.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    altrig::Rig rig;
    altrig::makeAdapter(rig, data[0]);
    const char *p = reinterpret_cast<const char *>(data + 1);
    size_t n = size - 1;
    const char *nl = static_cast<const char *>(std::memchr(p, '\n', n));
    std::string topic = nl ? std::string(p, nl) : std::string(p, n);
    std::string payload = nl ? std::string(nl + 1, p + n) : std::string();
    rig.a->onCloudMsgRecv(payload, topic);
    // Only an unbinding of the saved binding ends the process, with status 0.
    if (rig.exitStatus != -1 && rig.exitStatus != 0)
        fuzzenv::fail("process ended with an unexpected status");
    return 0;
}
