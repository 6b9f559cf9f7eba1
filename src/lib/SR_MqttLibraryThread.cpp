/*
 * Keeps one flag per thread; each scope saves the outer value and restores it, so nested callbacks
 * stay marked.
 */
#include "SR_MqttLibraryThread.h"

namespace sr_mqtt {

namespace {
thread_local bool t_inLibraryCallback = false;
}

bool inLibraryCallback()
{
    return t_inLibraryCallback;
}

LibraryCallbackScope::LibraryCallbackScope() : m_outer(t_inLibraryCallback)
{
    t_inLibraryCallback = true;
}

LibraryCallbackScope::~LibraryCallbackScope()
{
    t_inLibraryCallback = m_outer;
}

} // namespace sr_mqtt
