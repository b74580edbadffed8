#pragma once
// Fresh memory made present in one go. Touched page by page, each page is
// faulted in alone, and on some virtual machines that costs far more than
// the kernel filling many pages at once.
#include <cstddef>
#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>

// The pages wholly inside [p, p + bytes), best effort: a system that cannot
// leaves them to be faulted in as they are touched. Their contents stay as
// they are.
inline void MakeMemoryPresent(void* p, size_t bytes)
{
#ifdef MADV_POPULATE_WRITE
    constexpr int kPopulateWrite = MADV_POPULATE_WRITE;
#else
    constexpr int kPopulateWrite = 23; // Linux 5.14
#endif
    // Below this, the system call costs more than the faults it saves.
    constexpr size_t kLeast = 64 * 1024;
    static const uintptr_t page = uintptr_t(::sysconf(_SC_PAGESIZE));
    const uintptr_t from = (uintptr_t(p) + page - 1) & ~(page - 1);
    const uintptr_t to = (uintptr_t(p) + bytes) & ~(page - 1);
    if (to > from && to - from >= kLeast)
        ::madvise(reinterpret_cast<void*>(from), to - from, kPopulateWrite);
}
