// Publishes handed to the library from a thread of ours during a burst.
//
// The library holds one lock while it accepts a publish and while its send
// thread writes one to the socket. A thread that translates hub reports and
// hands each one over as it is made takes turns with the send thread for
// that lock, once per publish, and both wait for each other. While an
// earlier publish is still in flight, the next ones are queued here
// instead; one thread of ours hands them over back to back once the library
// is down to a few (LibraryQueue), so the library writes its queue
// undisturbed and the hub thread goes on translating. A publish that finds
// nothing in flight is handed over at once by its caller: at a steady rate
// nothing changes, latency included. Publishes leave in the order they were
// made, each to the client that accepted it.
#ifndef SR_MQTTRELAY_H
#define SR_MQTTRELAY_H

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class SR_MqttClient;

class SR_PublishRelay
{
public:
    struct Item {
        std::string topic;
        std::string payload;
        int qos;
        // The client whose place in flight the publish holds.
        std::shared_ptr<SR_MqttClient> client;
    };
    // Hands one publish to the library (0, or -1 when it did not take it);
    // drops one that never will be handed over.
    using Send = std::function<int(const Item &)>;
    using Drop = std::function<void(const Item &)>;

    SR_PublishRelay(Send send, Drop drop);
    // Stops the relay's thread; what is still queued is dropped.
    ~SR_PublishRelay();
    SR_PublishRelay(const SR_PublishRelay &) = delete;
    SR_PublishRelay &operator=(const SR_PublishRelay &) = delete;

    // alone: no other publish is in flight. Returns the library's answer when
    // the caller handed it over itself, 0 when it was queued.
    int submit(Item item, bool alone);

    // Waits up to ms for everything queued to be handed over (before a
    // disconnect or a destroy). Never waits on a library thread or on the
    // relay's own.
    void drain(int ms);

private:
    void run();

    Send m_send;
    Drop m_drop;
    std::mutex m_mutex;
    std::condition_variable m_cond; // the relay waits for work
    std::condition_variable m_idle; // drain waits for the relay
    std::vector<Item> m_queue;
    bool m_busy = false;    // a hand-over is under way (the relay's or a caller's)
    bool m_waiting = false; // the relay sleeps
    std::atomic<bool> m_stop{false}; // also read by the wait on the library
    // The client whose library queue the relay waits on, if it does.
    SR_MqttClient *m_waitingOn = nullptr;
    std::thread m_thread;
};

#endif
