#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// Takes the batches of a run from the reading through three steps, each on
// threads of its own so that they overlap: decode (two threads, any batch),
// store (one thread, in the order they were handed) and tell (one thread,
// in the same order). The store step takes every decoded batch that waits
// for it, oldest first, so while the database lags behind the reading its
// transactions grow instead of its queue. The reading waits while kAhead
// batches are on their way, so a slow database holds it back and the mails
// held stay bounded.
//
// A step that throws hands each batch it was working on (the whole group of
// a store step) with the exception to `fail`, on the same thread, before the
// batch goes on to its next step; `fail` settles what becomes of the
// batch's mails (it must not throw: what it throws is dropped).
enum class TPipelineStep { Decode, Store, Tell };

template <class Batch>
class TBatchPipeline {
public:
    using Step = std::function<void(Batch &)>;
    using GroupStep = std::function<void(const std::vector<Batch *> &)>;
    using Fail = std::function<void(Batch &, TPipelineStep, std::exception_ptr)>;
    TBatchPipeline(Step decode, GroupStep store, Step tell, Fail fail)
        : fDecode(std::move(decode)), fStore(std::move(store)), fTell(std::move(tell)), fFail(std::move(fail)) {
        try {
            for (int d = 0; d < kDecoders; ++d) fThreads.emplace_back([this] { Work(kDecode); });
            fThreads.emplace_back([this] { Work(kStore); });
            fThreads.emplace_back([this] { Work(kTell); });
        } catch (...) {
            Finish();
            fInline = true;  // no threads to be had: each batch is done at once
        }
    }
    ~TBatchPipeline() { Finish(); }
    TBatchPipeline(const TBatchPipeline &) = delete;
    TBatchPipeline &operator=(const TBatchPipeline &) = delete;

    void Hand(Batch batch) {
        auto slot = std::make_unique<Slot>();
        slot->batch = std::move(batch);
        if (fInline) {
            std::vector<Batch *> one{&slot->batch};
            Run(kDecode, one);
            Run(kStore, one);
            Run(kTell, one);
            return;
        }
        std::unique_lock<std::mutex> lock(fMutex);
        fChanged.wait(lock, [&] { return fSlots.size() < kAhead; });
        fSlots.push_back(std::move(slot));
        fChanged.notify_all();
    }
    // Every handed batch through all steps; what the steps changed is
    // visible to the caller afterwards.
    void Finish() {
        {
            std::lock_guard<std::mutex> lock(fMutex);
            fClosing = true;
            fChanged.notify_all();
        }
        for (std::thread &t : fThreads)
            if (t.joinable()) t.join();
        fThreads.clear();
    }
    // Waits until at least `count` handed batches wait for `step` (the step
    // before it is done with them and no thread has taken them yet), or until
    // `limit` has passed; whether they do. The pipeline's own state, for a
    // caller that must know where its batches are.
    bool AwaitWaiting(TPipelineStep step, size_t count, std::chrono::milliseconds limit) {
        const int stage = step == TPipelineStep::Decode ? kDecode : step == TPipelineStep::Store ? kStore : kTell;
        std::unique_lock<std::mutex> lock(fMutex);
        return fChanged.wait_for(lock, limit, [&] {
            size_t waiting = 0;
            for (const auto &s : fSlots)
                if (s->stage == stage && !s->busy) ++waiting;
            return waiting >= count;
        });
    }

private:
    // Enough that the reading goes on through a checkpoint or a slow
    // commit; the mails held stay bounded by kAhead batches.
    static constexpr size_t kAhead = 8;
    static constexpr int kDecoders = 2;
    enum Stage { kDecode, kStore, kTell, kDone };
    struct Slot {
        Batch batch;
        int stage = kDecode;  // the step it waits for
        bool busy = false;    // a thread works on it
    };
    // One step over the batches it works on; what it throws goes to fFail
    // with those batches.
    void Run(int stage, const std::vector<Batch *> &batches) {
        if (stage == kStore) {
            try {
                fStore(batches);
            } catch (...) {
                for (Batch *b : batches) Failed(*b, TPipelineStep::Store, std::current_exception());
            }
            return;
        }
        const Step &step = stage == kDecode ? fDecode : fTell;
        for (Batch *b : batches) {
            try {
                step(*b);
            } catch (...) {
                Failed(*b, stage == kDecode ? TPipelineStep::Decode : TPipelineStep::Tell, std::current_exception());
            }
        }
    }
    void Failed(Batch &batch, TPipelineStep step, std::exception_ptr e) {
        try {
            if (fFail) fFail(batch, step, std::move(e));
        } catch (...) {
        }
    }
    // The slot a thread of this step may take: any waiting one for the
    // decoding; for the other steps the oldest slot not past the step, when
    // it waits for it.
    Slot *Next(int stage) {
        for (auto &s : fSlots) {
            if (s->stage < stage) return nullptr;
            if (s->stage == stage) return s->busy ? nullptr : s.get();
        }
        return nullptr;
    }
    Slot *NextToDecode() {
        for (auto &s : fSlots)
            if (s->stage == kDecode && !s->busy) return s.get();
        return nullptr;
    }
    // The slots that wait for the store step behind the first one, up to
    // the first that does not.
    std::vector<Slot *> StoreGroup(Slot *first) {
        std::vector<Slot *> group;
        bool in = false;
        for (auto &s : fSlots) {
            if (s.get() == first) in = true;
            if (!in) continue;
            if (s->stage != kStore || s->busy) break;
            group.push_back(s.get());
        }
        return group;
    }
    void Work(int stage) {
        std::unique_lock<std::mutex> lock(fMutex);
        for (;;) {
            Slot *slot = nullptr;
            fChanged.wait(lock, [&] {
                slot = stage == kDecode ? NextToDecode() : Next(stage);
                return slot || (fClosing && Drained(stage));
            });
            if (!slot) return;
            const std::vector<Slot *> taken = stage == kStore ? StoreGroup(slot) : std::vector<Slot *>{slot};
            std::vector<Batch *> batches;
            for (Slot *s : taken) {
                s->busy = true;
                batches.push_back(&s->batch);
            }
            lock.unlock();
            Run(stage, batches);
            lock.lock();
            for (Slot *s : taken) {
                s->busy = false;
                ++s->stage;
            }
            while (!fSlots.empty() && fSlots.front()->stage == kDone) fSlots.pop_front();
            fChanged.notify_all();
        }
    }
    // Nothing is left for the step: every slot is past it.
    bool Drained(int stage) const {
        for (const auto &s : fSlots)
            if (s->stage <= stage) return false;
        return true;
    }

    Step fDecode;
    GroupStep fStore;
    Step fTell;
    Fail fFail;
    std::mutex fMutex;
    std::condition_variable fChanged;
    std::deque<std::unique_ptr<Slot>> fSlots;
    bool fClosing = false;
    bool fInline = false;
    std::vector<std::thread> fThreads;
};
