// An allocator for the few large arrays of a command (a model's bytes, its
// triangles, a rotated copy): their pages are populated in one call instead
// of one page fault at a time.
//
// A freshly allocated page costs a fault on its first touch, and on a
// virtual machine a fault costs microseconds: for a 35k-triangle model, the
// faults of its few megabytes cost more than loading it. The blocks still
// come from the ordinary heap (which reuses pages a sweep has already
// touched), but a large one asks the kernel for all its pages in one call,
// a tenth of the cost of faulting them in one by one.
#pragma once

#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace vexil {

// Arrays of at least this many bytes have their pages populated at once.
inline constexpr size_t kBulkBytes = size_t{256} << 10;

void* bulk_allocate(size_t bytes);           // throws std::bad_alloc
void bulk_deallocate(void* p, size_t bytes);  // bytes as given to bulk_allocate

template <class T>
struct BulkAllocator {
    using value_type = T;

    BulkAllocator() = default;
    template <class U>
    BulkAllocator(const BulkAllocator<U>&) noexcept {}

    T* allocate(size_t n) {
        if (n > static_cast<size_t>(-1) / sizeof(T)) throw std::bad_alloc();
        return static_cast<T*>(bulk_allocate(n * sizeof(T)));
    }
    void deallocate(T* p, size_t n) noexcept { bulk_deallocate(p, n * sizeof(T)); }

    // Growing an array of plain bytes leaves them for the caller to fill (a
    // file read writes over them at once) instead of zeroing them first;
    // every other element is value-initialised as usual.
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        if constexpr (sizeof...(Args) == 0 && std::is_trivially_default_constructible_v<U>)
            ::new (static_cast<void*>(p)) U;
        else
            ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }

    template <class U>
    bool operator==(const BulkAllocator<U>&) const noexcept {
        return true;
    }
};

// Keeps freed memory in the allocator's heaps for the next model instead of
// handing it back to the kernel. By default glibc maps every block above
// 128 KiB (a model's bytes, its triangles, a rotated copy) on its own and
// unmaps it when freed: each chip of a sweep then pays page faults again, and
// every unmap with worker threads alive costs a TLB shootdown on each core,
// which on a virtual machine is dear (a tenth of a corpus sweep's CPU time,
// more for a single run on a 35k-triangle part). Blocks up to 32 MiB, the
// most glibc allows here, now come from the heap, and a heap keeps up to
// 64 MiB of free space at its top; what a command holds at its peak is
// unchanged. The program calls it first thing, before any allocation.
void keep_freed_memory_for_reuse();

// A file's bytes, read whole.
using Bytes = std::vector<char, BulkAllocator<char>>;

}  // namespace vexil
