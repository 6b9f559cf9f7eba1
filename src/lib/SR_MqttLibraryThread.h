// Marks the threads that run the MQTT library's callbacks while they do.
//
// Paho runs its callbacks on its own threads while holding its lock; there
// MQTTAsync_waitForCompletion can never complete and MQTTAsync_isConnected
// can deadlock, and a wait for one of our publishes to complete would never
// end. Whatever might wait asks first.
#ifndef SR_MQTTLIBRARYTHREAD_H
#define SR_MQTTLIBRARYTHREAD_H

#include <cstdint>

namespace sr_mqtt {

// True while one of our library callbacks runs on this thread.
bool inLibraryCallback();

// Held by every library callback for as long as it runs.
class LibraryCallbackScope
{
public:
    LibraryCallbackScope();
    ~LibraryCallbackScope();
    LibraryCallbackScope(const LibraryCallbackScope &) = delete;
    LibraryCallbackScope &operator=(const LibraryCallbackScope &) = delete;

private:
    bool m_outer;
};

// Handles are logged in the established "0x%0x" form (low 32 bits).
inline unsigned handleBits(const void *p)
{
    return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p));
}

} // namespace sr_mqtt

#endif
