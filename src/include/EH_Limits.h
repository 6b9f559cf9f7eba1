// Bounds on what one message from a peer may cost the gateway.
#ifndef EH_LIMITS_H
#define EH_LIMITS_H

#include <cstddef>

namespace EH {

// The largest single message taken from the hub link or the cloud. The
// hub's inventory answer, the largest message either side sends, grows by
// about 150 bytes a device, so 4 MiB holds a home of over 25,000 devices;
// a cloud command is a few hundred bytes.
constexpr size_t kMaxMessageBytes = 4 * 1024 * 1024;

// The cloud messages waiting for the handler, in payload bytes: a flood of
// messages each under the bound above cannot queue more than this.
constexpr size_t kMaxQueuedMessageBytes = 4 * kMaxMessageBytes;

// A message at least this long is followed by malloc_trim: its copies and
// parsed tree leave freed blocks the allocator would otherwise keep
// resident for the life of the process.
constexpr size_t kTrimAfterBytes = 64 * 1024;

} // namespace EH

#endif
