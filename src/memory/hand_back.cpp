#include "memory/hand_back.h"

#include <malloc.h>

namespace eq::memory {

void handBackFreedMemory() noexcept {
    ::malloc_trim(0);
}

}  // namespace eq::memory
