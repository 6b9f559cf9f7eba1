// The alternate edition's hub dispatch behind the hub client's read path.
// Input: a flags byte (see alt_rig.h), then as fuzz_hub_frames: one byte
// choosing the read sizes and the bytes the hub writes.
#include "alt_rig.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2 || size > 256 * 1024)
        return 0;
    altrig::Rig rig;
    altrig::makeAdapter(rig, data[0]);
    fuzzenv::HubLink &link = fuzzenv::HubLink::instance();
    ModelAccess<pellin::MQ_CCU_Adapter> *ad = rig.a.get();
    link.setReceiver([ad](std::string nodeId, std::string opcode, Json::Value arg, std::string status) {
        ad->onRecvMsg(std::move(nodeId), std::move(opcode), std::move(arg), std::move(status));
    });
    link.feed(data + 1, size - 1);
    link.setReceiver(nullptr);
    return 0;
}
