// Cost of the access checks per call, for the paths a real run spends its time on: the same-epoch
// return, the first access that creates a cell, ordered accesses that update a cell, and several
// threads at once on distinct and on shared addresses (for those, the wall time over all calls).
#include "runtime/shadow_memory.h"
#include "runtime/thread_state.h"

#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

constexpr ADDRINT DATA = 0x10000000;
// Thread 0 starts with its stack pointer at this address, and SP lies 0x1000 bytes below it, so an
// offset of up to 255 bytes from SP stays inside the stack.
constexpr ADDRINT STACK_TOP = 0xBFFF0000;
constexpr ADDRINT SP = STACK_TOP - 0x1000;

// Plays the part of the kit by calling the thread callbacks directly. Thread 0 starts without a
// creation; each later one gets the pre-create call, its own start and then the post-create call,
// with its number serving as the handle.
void startThreads(THREADID count)
{
    CONTEXT context = {};
    PIN_SetContextReg(&context, REG_STACK_PTR, STACK_TOP);
    onPthreadStart(0, &context, 0, nullptr);
    for (THREADID t = 1; t < count; ++t) {
        onPrePthreadCreate(0);
        // Stacks are 1 MiB apart: thread 1 starts at 0xBFEF0000. onThreads derives its stack
        // pointers from the same formula, so the two must change together.
        PIN_SetContextReg(&context, REG_STACK_PTR, STACK_TOP - t * 0x100000);
        onPthreadStart(t, &context, 0, nullptr);
        ADDRINT handle = t;
        onPostPthreadCreate(0, &handle, 0);
    }
}

template <typename Body> void measure(const char* name, uint64_t calls, Body body)
{
    auto begin = std::chrono::steady_clock::now();
    body();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    printf("%-44s %8.2f ns/call  (%llu calls)\n", name, seconds * 1e9 / calls, static_cast<unsigned long long>(calls));
}

void onThreads(THREADID threads, uint32_t rounds, ADDRINT span, bool shared)
{
    std::vector<std::thread> workers;
    for (THREADID t = 1; t <= threads; ++t)
        workers.emplace_back([=] {
            // Own ranges start 16 MiB apart, at 0x11000000 for thread 1, and a span of 1024 words
            // fills only 4 KiB, so they overlap neither each other nor the words at DATA.
            ADDRINT base = shared ? DATA : DATA + 0x01000000 * t;
            ADDRINT sp = STACK_TOP - t * 0x100000 - 0x1000;
            for (uint32_t r = 0; r < rounds; ++r)
                for (ADDRINT i = 0; i < span; ++i)
                    onMemoryRead(t, 0x08048000 + i, sp, base + i * 4, 0);
        });
    for (auto& worker : workers)
        worker.join();
}

}  // namespace

int main()
{
    clearShadowMemory();
    rd_init();
    // Number 0 serves the single-threaded measurements, and 1 to 8 serve the workers of onThreads.
    startThreads(9);
    const uint64_t N = 20000000;

    // Only the first lap over the 1024 words can create cells; the other calls repeat within one
    // epoch. The reads measured next rely on these writes having come first.
    measure("write, same epoch", N, [&] {
        for (uint64_t i = 0; i < N; ++i)
            onMemoryWrite(0, 0x08048000, SP, DATA + (i & 1023) * 4, 0);
    });
    measure("read, same epoch", N, [&] {
        for (uint64_t i = 0; i < N; ++i)
            onMemoryRead(0, 0x08048000, SP, DATA + (i & 1023) * 4, 0);
    });
    measure("stack access (filtered)", N, [&] {
        for (uint64_t i = 0; i < N; ++i)
            onMemoryWrite(0, 0x08048000, SP, SP + (i & 255), 0);
    });
    const uint64_t FRESH = 4000000;
    measure("first access (creates a cell)", FRESH, [&] {
        // Covers 16,000,000 bytes from 0x20000000, which no other measurement touches, so each
        // address is new.
        for (uint64_t i = 0; i < FRESH; ++i)
            onMemoryWrite(0, 0x08048000, SP, 0x20000000 + i * 4, 0);
    });
    measure("write after a release (updates a cell)", FRESH, [&] {
        TH_STATE* t = threadRecord(0);
        for (uint64_t i = 0; i < FRESH; ++i) {
            // One advance per lap of 1024 writes means that each word is written once in an epoch.
            // The advance at i = 0 also separates the first lap from the earlier writes.
            if ((i & 1023) == 0)
                t->epoch = advanceClock(t->vc, 0);
            onMemoryWrite(0, 0x08048000, SP, DATA + (i & 1023) * 4, 0);
        }
    });
    const uint32_t ROUNDS = 2000, SPAN = 1024;
    measure("8 threads, own addresses, reads", 8ull * ROUNDS * SPAN, [&] { onThreads(8, ROUNDS, SPAN, false); });
    measure("8 threads, shared addresses, reads", 8ull * ROUNDS * SPAN, [&] { onThreads(8, ROUNDS, SPAN, true); });
    return 0;
}
