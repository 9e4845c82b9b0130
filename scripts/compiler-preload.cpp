// Preloaded (LD_PRELOAD) into the main, benchmark and ThreadSanitizer builds that scripts/test runs,
// so into every program of those builds; nothing else loads it. It changes only how GCC loads a
// precompiled header, and which memory the kernel may back with huge pages.
//
// GCC maps a precompiled header copy-on-write at the address it was made for, then writes to
// much of it while it compiles. On a virtual machine every page so written costs a fault that
// copies the page and flushes the TLB: an empty source took 1.7 processor-seconds to compile with
// the tests' header, 0.75 of them in the kernel. This library declines that one mapping, so GCC
// takes the other way it has: it maps anonymous memory at the same address and reads the file into
// it, the same bytes (the objects come out identical). It also asks the kernel to back large
// anonymous mappings, that one and GCC's own heap, with huge pages, which the kernel gives only
// when asked ("madvise"): their memory is then faulted in 2 MiB at a time instead of 4 KiB.
// Sources that use the tests' header compile in 55 to 70 % of the processor time.
#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

using MmapFunction = void *(*)(void *, size_t, int, int, int, off_t);

constexpr size_t hugePageWorthy = size_t(1) << 20;

MmapFunction realMmap()
{
    static const auto function = reinterpret_cast<MmapFunction>(dlsym(RTLD_NEXT, "mmap"));
    return function;
}

// A precompiled header opened for reading: GCC writes one through a descriptor opened for
// writing, and maps that one too, which must go through.
bool isPrecompiledHeaderBeingRead(int fd)
{
    if ((fcntl(fd, F_GETFL) & O_ACCMODE) != O_RDONLY)
        return false;
    char magic[4];
    return pread(fd, magic, sizeof magic, 0) == sizeof magic && std::memcmp(magic, "gpch", sizeof magic) == 0;
}

bool isCopyOnWriteMapAt(void *address, int prot, int flags, int fd)
{
    return fd >= 0 && address != nullptr && (flags & MAP_PRIVATE) != 0 && (prot & PROT_WRITE) != 0;
}

} // namespace

extern "C" void *mmap(void *address, size_t length, int prot, int flags, int fd, off_t offset)
{
    if (isCopyOnWriteMapAt(address, prot, flags, fd) && isPrecompiledHeaderBeingRead(fd)) {
        errno = ENODEV;
        return MAP_FAILED;
    }
    void *mapped = realMmap()(address, length, prot, flags, fd, offset);
    if (mapped != MAP_FAILED && (flags & MAP_ANONYMOUS) != 0 && length >= hugePageWorthy)
        madvise(mapped, length, MADV_HUGEPAGE);
    return mapped;
}
