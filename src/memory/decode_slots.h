#pragma once
// Decoding pictures and workbooks costs far more memory than their files: a few tens of
// kilobytes can unpack to hundreds of megabytes. However many uploads arrive together, only
// `MaxDecodes` of them decode at once; the rest wait their turn on their own pool thread.
#include <cstddef>

namespace eq::memory {

// The number of decodes allowed at once: the setting MaxDecodes, 2 when it is not above 0.
std::size_t maxDecodes();

// Holds one decode slot from construction (waiting while all are taken) to destruction. On
// release the memory freed by the decode is handed back to the system, so that a burst of
// large decodes does not leave the process at its peak size.
class DecodeSlot final {
public:
    DecodeSlot();
    ~DecodeSlot();
    DecodeSlot(const DecodeSlot&) = delete;
    DecodeSlot& operator=(const DecodeSlot&) = delete;
};

}  // namespace eq::memory
