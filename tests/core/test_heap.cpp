// The process's heap: the threads that mail runs start and end share its
// arenas instead of each leaving one of its own behind.
#include <gtest/gtest.h>

#if defined(__GLIBC__)
#include <barrier>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "services/heap.h"

namespace {

// The arenas of the heap, as the C library lists them.
int ArenaCount() {
    char *text = nullptr;
    size_t size = 0;
    FILE *f = open_memstream(&text, &size);
    if (!f) return -1;
    malloc_info(0, f);
    std::fclose(f);
    int n = 0;
    for (const char *p = text; (p = std::strstr(p, "<heap nr=")); ++p) ++n;
    std::free(text);
    return n;
}

// In a child process of its own (whose heap has its few first arenas):
// sets the heap up when asked, then lets threads allocate while all of them
// are alive, as a mail run's threads do. Returns the arenas there were then.
int ArenasAfterThreads(bool setUp, int threads) {
    const pid_t child = fork();
    if (child == 0) {
        if (setUp) SetUpProcessHeap();
        std::barrier allocated(threads + 1), done(threads + 1);
        std::vector<std::thread> running;
        for (int t = 0; t < threads; ++t)
            running.emplace_back([&] {
                void *volatile block = std::malloc(4096);
                allocated.arrive_and_wait();
                done.arrive_and_wait();
                std::free(block);
            });
        allocated.arrive_and_wait();
        const int arenas = ArenaCount();
        done.arrive_and_wait();
        for (std::thread &t : running) t.join();
        _exit(arenas < 0 || arenas > 100 ? 100 : arenas);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

}  // namespace

TEST(ProcessHeap, ThreadsShareTwoArenasAtMost) {
    // Without the setting each thread that allocates while the others do
    // has an arena of its own (not so under a sanitizer's allocator, which
    // has none of the C library's arenas).
    const int unset = ArenasAfterThreads(false, 8);
    ASSERT_GE(unset, 1);
    if (unset <= 2) GTEST_SKIP() << "this allocator gives threads no arenas of their own";
    const int arenas = ArenasAfterThreads(true, 8);
    EXPECT_GE(arenas, 1);
    EXPECT_LE(arenas, 2);
}
#endif
