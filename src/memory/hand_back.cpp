/*
 * Tunes and trims the C library's heap through its malloc extensions.
 */
#include "memory/hand_back.h"

#include <malloc.h>

namespace eq::memory {

void handBackFreedMemory() noexcept {
    ::malloc_trim(0);
}

void releaseLargeBlocks() noexcept {
    ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
}

}  // namespace eq::memory
