#include "support/memory.h"

#include <QFile>
#include <QList>
#include <atomic>
#include <cstddef>
#include <malloc.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define VARN_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VARN_ASAN 1
#endif
#endif

// ThreadSanitizer's shadow memory makes the resident set no measure of
// what the program holds; its allocator counts as AddressSanitizer's does.
#if defined(__SANITIZE_THREAD__)
#define VARN_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VARN_TSAN 1
#endif
#endif

#if defined(VARN_ASAN) || defined(VARN_TSAN)
#define VARN_SANITIZER_ALLOCATOR 1
// The allocator's own statistics and hooks (sanitizer/allocator_interface.h,
// which GCC does not install).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
extern "C" size_t __sanitizer_get_allocated_size(const volatile void *p);
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*onMalloc)(const volatile void *, size_t),
                                                         void (*onFree)(const volatile void *));
#endif

#ifdef VARN_ASAN
namespace {
// AddressSanitizer's own figure sums counts kept per thread, and while a
// thread ends it leaves that thread's counts out for a moment: a thread that
// freed what others allocated (the last step of a pipeline) then makes the
// heap look larger by all it ever freed. Hooks on every allocation and free
// keep one count instead; it starts at the first reading, so only
// differences between readings mean anything.
std::atomic<qint64> gHookedBytes{0};
void OnMalloc(const volatile void *, size_t size) { gHookedBytes.fetch_add(qint64(size), std::memory_order_relaxed); }
void OnFree(const volatile void *p) {
    gHookedBytes.fetch_sub(qint64(__sanitizer_get_allocated_size(p)), std::memory_order_relaxed);
}
qint64 HookedBytes() {
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree) != 0;
    return installed ? gHookedBytes.load(std::memory_order_relaxed) : qint64(__sanitizer_get_current_allocated_bytes());
}
}  // namespace
#endif

bool UnderAddressSanitizer() {
#ifdef VARN_ASAN
    return true;
#else
    return false;
#endif
}

qint64 AllocatedBytes() {
#if defined(VARN_ASAN)
    return HookedBytes();
#elif defined(VARN_SANITIZER_ALLOCATOR)
    return qint64(__sanitizer_get_current_allocated_bytes());
#else
    const struct mallinfo2 mi = mallinfo2();  // every arena's, and the mapped blocks
    return qint64(mi.uordblks + mi.hblkhd);
#endif
}

qint64 HeldMemoryBytes() {
#ifdef VARN_SANITIZER_ALLOCATOR
    return AllocatedBytes();
#else
    QFile f(QStringLiteral("/proc/self/statm"));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    const QList<QByteArray> fields = f.readAll().split(' ');
    return fields.value(1).toLongLong() * sysconf(_SC_PAGESIZE);
#endif
}

qint64 TcpReceiveBufferMax() {
    QFile f(QStringLiteral("/proc/sys/net/ipv4/tcp_rmem"));
    if (f.open(QIODevice::ReadOnly)) {
        const QList<QByteArray> fields = f.readAll().simplified().split(' ');
        bool ok = false;
        const qint64 max = fields.value(2).toLongLong(&ok);
        if (ok && max > 0) return max;
    }
    return 6LL * 1024 * 1024;
}
