#include "support/memory.h"

#include <QFile>
#include <QList>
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
// The allocator's own statistics (sanitizer/allocator_interface.h, which
// GCC does not install).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

bool UnderAddressSanitizer() {
#ifdef VARN_ASAN
    return true;
#else
    return false;
#endif
}

qint64 AllocatedBytes() {
#ifdef VARN_SANITIZER_ALLOCATOR
    return qint64(__sanitizer_get_current_allocated_bytes());
#else
    const struct mallinfo2 mi = mallinfo2();  // every arena's, and the mapped blocks
    return qint64(mi.uordblks + mi.hblkhd);
#endif
}

qint64 HeldMemoryBytes() {
#ifdef VARN_SANITIZER_ALLOCATOR
    return qint64(__sanitizer_get_current_allocated_bytes());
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
