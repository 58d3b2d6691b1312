#include "services/heap.h"

#include <cstdlib>  // says whether this is the GNU C library
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {
// The main arena and one more, shared by all threads.
constexpr int kArenas = 2;
}  // namespace

void SetUpProcessHeap() {
#if defined(__GLIBC__)
    mallopt(M_ARENA_MAX, kArenas);
#endif
}

void ReleaseFreeHeap() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}
