#include "util/bulk_alloc.h"

#include <malloc.h>
#include <sys/mman.h>

#include <cstdint>

namespace vexil {

void* bulk_allocate(size_t bytes) {
    void* p = ::operator new(bytes);
    if (bytes >= kBulkBytes) {
        // The whole pages inside the block. A kernel without the request
        // (before Linux 5.14) refuses it, and the pages fault in as usual.
        const size_t page = 4096;
        const auto begin = (reinterpret_cast<uintptr_t>(p) + page - 1) & ~uintptr_t{page - 1};
        const auto end = (reinterpret_cast<uintptr_t>(p) + bytes) & ~uintptr_t{page - 1};
        if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
    }
    return p;
}

void bulk_deallocate(void* p, size_t) { ::operator delete(p); }

void keep_freed_memory_for_reuse() {
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
}

}  // namespace vexil
