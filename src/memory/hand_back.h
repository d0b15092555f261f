#pragma once
// Returning freed heap memory to the system.
namespace eq::memory {

// The allocator keeps freed memory in its per-thread arenas for reuse; after a large decode
// that is hundreds of megabytes the process would keep at its peak. This releases every free
// page of every arena.
void handBackFreedMemory() noexcept;

}  // namespace eq::memory
