#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "acquisition/batchpipeline.h"

namespace {

struct TestBatch {
    int number = 0;
    bool decoded = false;
    bool stored = false;
    std::string failedAt;  // the step that threw, and what it threw
};

TestBatch Batch(int number) {
    TestBatch b;
    b.number = number;
    return b;
}

// A pipeline whose steps are not expected to throw.
void NoFailure(TestBatch &b, TPipelineStep, std::exception_ptr) { ADD_FAILURE() << "batch " << b.number; }

// Waits, with a time limit, until pred holds under the mutex.
template <class Pred>
bool WaitFor(std::mutex &m, std::condition_variable &cv, Pred pred) {
    std::unique_lock<std::mutex> lock(m);
    return cv.wait_for(lock, std::chrono::seconds(10), pred);
}

}  // namespace

TEST(BatchPipeline, BatchesThatWaitForTheStoreAreStoredTogetherInOrder) {
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    std::vector<std::vector<int>> groups;
    std::vector<int> told;
    {
        TBatchPipeline<TestBatch> pipeline(
            [&](TestBatch &b) {
                // The pipeline marks the batch as waiting for the store after this returns.
                b.decoded = true;
            },
            [&](const std::vector<TestBatch *> &batches) {
                std::unique_lock<std::mutex> lock(m);
                std::vector<int> group;
                for (TestBatch *b : batches) {
                    EXPECT_TRUE(b->decoded) << b->number;
                    b->stored = true;
                    group.push_back(b->number);
                }
                groups.push_back(group);
                cv.notify_all();
                // The first group holds the store until the others wait.
                cv.wait_for(lock, std::chrono::seconds(10), [&] { return release; });
            },
            [&](TestBatch &b) {
                std::lock_guard<std::mutex> lock(m);
                EXPECT_TRUE(b.stored) << b.number;
                told.push_back(b.number);
            },
            NoFailure);
        pipeline.Hand(Batch(1));
        ASSERT_TRUE(WaitFor(m, cv, [&] { return !groups.empty(); }));
        for (int n = 2; n <= 4; ++n) pipeline.Hand(Batch(n));
        // The three wait for the store: decoded, and marked so by the pipeline.
        ASSERT_TRUE(pipeline.AwaitWaiting(TPipelineStep::Store, 3, std::chrono::seconds(10)));
        {
            std::lock_guard<std::mutex> lock(m);
            release = true;
            cv.notify_all();
        }
        pipeline.Finish();
    }
    EXPECT_EQ(groups, (std::vector<std::vector<int>>{{1}, {2, 3, 4}}));
    EXPECT_EQ(told, (std::vector<int>{1, 2, 3, 4}));
}

TEST(BatchPipeline, EveryBatchIsStoredOnceAndToldInTheOrderHanded) {
    // Decoding and storing take their time at random: the groups may take
    // any shape, but each batch is decoded before it is stored, stored once,
    // and the stored and told orders are the order of handing.
    constexpr int kBatches = 300;
    std::mutex m;
    std::vector<int> stored, told;
    std::atomic<int> decodes{0};
    std::mt19937 seed(7);
    std::vector<int> delays(kBatches + 1);
    for (int &d : delays) d = int(seed() % 300);
    {
        TBatchPipeline<TestBatch> pipeline(
            [&](TestBatch &b) {
                std::this_thread::sleep_for(std::chrono::microseconds(delays[size_t(b.number)]));
                b.decoded = true;
                ++decodes;
            },
            [&](const std::vector<TestBatch *> &batches) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                std::lock_guard<std::mutex> lock(m);
                for (TestBatch *b : batches) {
                    EXPECT_TRUE(b->decoded) << b->number;
                    EXPECT_FALSE(b->stored) << b->number;
                    b->stored = true;
                    stored.push_back(b->number);
                }
            },
            [&](TestBatch &b) {
                std::lock_guard<std::mutex> lock(m);
                EXPECT_TRUE(b.stored) << b.number;
                told.push_back(b.number);
            },
            NoFailure);
        for (int n = 1; n <= kBatches; ++n) pipeline.Hand(Batch(n));
        pipeline.Finish();
    }
    std::vector<int> expected(kBatches);
    for (int n = 1; n <= kBatches; ++n) expected[size_t(n - 1)] = n;
    EXPECT_EQ(decodes.load(), kBatches);
    EXPECT_EQ(stored, expected);
    EXPECT_EQ(told, expected);
}

// A step that throws fails exactly the batches it was working on, with what
// it threw, before they go on: a batch whose decoding threw reaches the store
// already failed (so nothing of it is stored), a store that threw fails its
// whole group, and the other batches go through untouched.
TEST(BatchPipeline, AThrowingStepFailsItsOwnBatchesWithWhatItThrew) {
    std::mutex m;
    std::vector<std::string> failures;
    std::vector<int> storedClean, told;
    // Each list of batches goes through a pipeline of its own, so that a
    // store group is exactly the batches handed together.
    auto run = [&](std::vector<int> numbers) {
        TBatchPipeline<TestBatch> pipeline(
            [&](TestBatch &b) {
                if (b.number == 2) throw std::runtime_error("decoding 2 ran out of memory");
                b.decoded = true;
            },
            [&](const std::vector<TestBatch *> &batches) {
                for (TestBatch *b : batches)
                    if (b->number == 4) throw std::runtime_error("database is locked");
                std::lock_guard<std::mutex> lock(m);
                for (TestBatch *b : batches) {
                    // A batch whose decoding failed arrives failed.
                    EXPECT_EQ(b->decoded, b->failedAt.empty()) << b->number;
                    if (b->failedAt.empty()) storedClean.push_back(b->number);
                    b->stored = true;
                }
            },
            [&](TestBatch &b) {
                if (b.number == 6) throw std::logic_error("telling 6 failed");
                std::lock_guard<std::mutex> lock(m);
                told.push_back(b.number);
            },
            [&](TestBatch &b, TPipelineStep step, std::exception_ptr e) {
                std::string what;
                try {
                    std::rethrow_exception(e);
                } catch (const std::exception &ex) {
                    what = ex.what();
                }
                const char *name = step == TPipelineStep::Decode  ? "decode"
                                   : step == TPipelineStep::Store ? "store"
                                                                  : "tell";
                b.failedAt = std::string(name) + ": " + what;
                std::lock_guard<std::mutex> lock(m);
                failures.push_back(std::to_string(b.number) + " " + b.failedAt);
            });
        for (int n : numbers) pipeline.Hand(Batch(n));
        pipeline.Finish();
    };
    run({1, 2, 3});
    run({4});
    run({5, 6});
    std::sort(failures.begin(), failures.end());
    EXPECT_EQ(failures, (std::vector<std::string>{"2 decode: decoding 2 ran out of memory",
                                                  "4 store: database is locked", "6 tell: telling 6 failed"}));
    EXPECT_EQ(storedClean, (std::vector<int>{1, 3, 5, 6}));
    EXPECT_EQ(told, (std::vector<int>{1, 2, 3, 4, 5}));
}
