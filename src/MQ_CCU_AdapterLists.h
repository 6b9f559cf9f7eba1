// Walking the lists in hub messages.
#ifndef MQ_CCU_ADAPTERLISTS_H
#define MQ_CCU_ADAPTERLISTS_H

#include "LSC_Logger.h"

#include <json/json.h>

#include <exception>

namespace adapter_lists {

// The value when it is a list, else an empty list.
inline const Json::Value &listOf(const Json::Value &v)
{
    static const Json::Value empty(Json::arrayValue);
    return v.isArray() ? v : empty;
}

// Calls f for every element of the list. An element that cannot be read is
// skipped with the exception's line, so one bad entry does not cost the
// devices after it.
template <class F>
void forEachReadable(const Json::Value &list, F f)
{
    for (const Json::Value &e : listOf(list)) {
        try {
            f(e);
        } catch (const std::exception &ex) {
            LOGW("%s.\n", ex.what());
        }
    }
}
}

#endif
