#include <malloc.h>

#include "main/cli.h"

// Keeps freed memory in the allocator's heaps for the next model instead of
// handing it back to the kernel. By default glibc maps every block above
// 128 KiB (a model's bytes, its triangles, a rotated copy) on its own and
// unmaps it when freed: each chip of a sweep then pays page faults again, and
// every unmap with worker threads alive costs a TLB shootdown on each core,
// which on a virtual machine is dear (a tenth of a corpus sweep's CPU time,
// more for a single run on a 35k-triangle part). Blocks up to 32 MiB, the
// most glibc allows here, now come from the heap, and a heap keeps up to
// 64 MiB of free space at its top; what a command holds at its peak is
// unchanged.
static void keep_freed_memory_for_reuse() {
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
}

int main(int argc, char** argv) {
    keep_freed_memory_for_reuse();
    return vexil::cli_main(argc, argv);
}
