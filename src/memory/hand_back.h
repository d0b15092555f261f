#pragma once
// Returning freed heap memory to the system.
namespace eq::memory {

// The allocator keeps freed memory in its per-thread arenas for reuse; after a large decode
// that is hundreds of megabytes the process would keep at its peak. This releases every free
// page of every arena.
void handBackFreedMemory() noexcept;

// Blocks of 1 MiB and more (upload bodies, unpacked workbook parts, decoded pictures) are
// given their own pages and returned to the system when freed. The allocator's default raises
// that bound after the first such block is freed, up to 32 MiB, so that a burst of 8 MB uploads
// was kept in its arenas long after the answers. Called once at start-up.
void releaseLargeBlocks() noexcept;

}  // namespace eq::memory
