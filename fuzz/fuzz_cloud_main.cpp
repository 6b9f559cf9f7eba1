// The main edition's cloud command dispatch. Input: a flags byte (see
// main_rig.h), then the payload received on the command topic.
#include "main_rig.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    std::unique_ptr<TestAdapter> a = mainrig::makeAdapter(data[0]);
    std::string payload(reinterpret_cast<const char *>(data + 1), size - 1);
    a->onCloudMsgRecv(payload, std::string(mainrig::kTopic) + "/downward");
    return 0;
}
