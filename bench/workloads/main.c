// Runs a workload on four threads, or on as many as the argument says, and prints its checksum.
#include "bench/workloads/workload.h"

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>

enum { MAX_THREADS = 4 };

// The thread's index and its checksum travel inside the pointers themselves, so neither needs
// storage that outlives the call.
static void* runThread(void* thread) { return (void*)(uintptr_t)work((uintptr_t)thread); }

int main(int argc, char* argv[])
{
    // Text that is no number gives 0 and a negative number wraps to a huge one, so the range check
    // below refuses both.
    uint32_t thread_count = argc > 1 ? atoi(argv[1]) : MAX_THREADS;
    if (thread_count < 1 || thread_count > MAX_THREADS) {
        fprintf(stderr, "usage: %s [THREADS], with 1 to %d threads\n", argv[0], MAX_THREADS);
        return EXIT_FAILURE;
    }
    prepare(thread_count);

    pthread_t threads[MAX_THREADS];
    for (uintptr_t i = 0; i < thread_count; ++i)
        if (pthread_create(&threads[i], NULL, runThread, (void*)i) != 0)
            abort();
    uint32_t checksum = 0;
    for (uint32_t i = 0; i < thread_count; ++i) {
        void* share;
        pthread_join(threads[i], &share);
        // Unsigned addition wraps and ignores order, so the total doesn't depend on which thread
        // finishes first.
        checksum += (uintptr_t)share;
    }
    printf("checksum %08x\n", checksum);
    return EXIT_SUCCESS;
}
