// One reading of the fixed room file for a whole pass over the device list.
#ifndef SR_ROOMIDPASS_H
#define SR_ROOMIDPASS_H

// While an object lives on a thread, SR_HwDevManager::GetRoomId() on that
// thread reads the room file once and answers later calls from that reading,
// with the same warnings each time. Saving the room file makes the next call
// read it again. Passes may nest; the reading is forgotten when the
// outermost one ends.
class SR_RoomIdPass
{
public:
    SR_RoomIdPass();
    ~SR_RoomIdPass();
    SR_RoomIdPass(const SR_RoomIdPass &) = delete;
    SR_RoomIdPass &operator=(const SR_RoomIdPass &) = delete;
};

#endif
