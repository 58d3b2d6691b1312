#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "acquisition/batchpipeline.h"

namespace {

struct TestBatch {
    int number = 0;
    bool decoded = false;
    bool stored = false;
};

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
    int decoded = 0;
    bool release = false;
    std::vector<std::vector<int>> groups;
    std::vector<int> told;
    {
        TBatchPipeline<TestBatch> pipeline(
            [&](TestBatch &b) {
                b.decoded = true;
                std::lock_guard<std::mutex> lock(m);
                ++decoded;
                cv.notify_all();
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
            });
        pipeline.Hand(TestBatch{1});
        ASSERT_TRUE(WaitFor(m, cv, [&] { return !groups.empty(); }));
        for (int n = 2; n <= 4; ++n) pipeline.Hand(TestBatch{n});
        ASSERT_TRUE(WaitFor(m, cv, [&] { return decoded == 4; }));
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
            });
        for (int n = 1; n <= kBatches; ++n) pipeline.Hand(TestBatch{n});
        pipeline.Finish();
    }
    std::vector<int> expected(kBatches);
    for (int n = 1; n <= kBatches; ++n) expected[size_t(n - 1)] = n;
    EXPECT_EQ(decodes.load(), kBatches);
    EXPECT_EQ(stored, expected);
    EXPECT_EQ(told, expected);
}
