// What every fuzz target shares: a throwaway relocation root (all fixed
// paths of the gateway resolve under it), quiet logging, and the hub link's
// real read path with a handler that can be swapped per input.
#ifndef SOREL_FUZZ_ENV_H
#define SOREL_FUZZ_ENV_H

#include "EH_Client.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace fuzzenv {

// Once per process: the root (under /dev/shm when it exists), the settings
// reloaded from it, the logger opened at the level of SOREL_FUZZ_LOG
// ("E" unless set; "D" exercises every log line). The root is removed at exit.
void init();

// The root and a fixed path under it.
const std::string &root();
std::string path(const std::string &fixedPath);

// Writes a file under the root (folders exist for every fixed path);
// removes it when content is null.
void writeFile(const std::string &fixedPath, const uint8_t *data, size_t size);
void writeFile(const std::string &fixedPath, const std::string &content);
void removeFile(const std::string &fixedPath);

// A free port on 127.0.0.1.
int freeLoopbackPort(bool udp);

// Stops the run with a message (a finding: libFuzzer keeps the input).
[[noreturn]] void fail(const char *what, const std::string &detail = std::string());

// The hub client, logged in to a loopback peer that never writes: the
// client's own thread waits in its read, and each input is handed to the
// same function that thread calls with what it reads.
class HubLink
{
public:
    typedef std::function<void(std::string nodeId, std::string opcode, Json::Value arg, std::string status)>
        Receiver;

    static HubLink &instance();
    EH_Client *client() { return m_client; }
    // Where onRecvMsg goes for the current input.
    void setReceiver(Receiver r) { m_receiver = std::move(r); }

    // Feeds the bytes in reads of the sizes the first byte selects (as the
    // client's read loop would: at most RECV_MSG_SIZE - 1 bytes a read), then
    // a lone "$", so that nothing stays pending for the next input.
    void feed(const uint8_t *data, size_t size);
    // The read sizes the first byte of an input selects (cycling).
    static size_t readSize(uint8_t selector, size_t index);

private:
    HubLink();
    class Forwarder;
    Forwarder *m_forwarder;
    EH_Client *m_client;
    int m_listenFd;
    int m_peerFd;
    Receiver m_receiver;
};

}

#endif
