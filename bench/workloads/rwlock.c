// Read-mostly data under a read-write lock: binary searches of a shared sorted table, a few under each read lock,
// and now and then an update under the write lock.
#include "bench/workloads/workload.h"

#include <pthread.h>

enum { REQUESTS = 200000, REQUESTS_PER_UPDATE = 100, SEARCHES_PER_REQUEST = 4, ENTRIES = 4096, KEY_SPACING = 16 };

struct Entry {
    uint32_t key;
    uint32_t value;
};

static pthread_rwlock_t lock = PTHREAD_RWLOCK_INITIALIZER;
static struct Entry table[ENTRIES];

// The last entry whose key is not above the one given.
static struct Entry* search(uint32_t key)
{
    uint32_t low = 0, high = ENTRIES;
    while (high - low > 1) {
        uint32_t middle = (low + high) / 2;
        uint32_t found = table[middle].key;
        if (found == key)
            return &table[middle];
        if (found < key)
            low = middle;
        else
            high = middle;
    }
    return &table[low];
}

static uint32_t randomKey(uint32_t* random) { return nextRandom(random) % (ENTRIES * KEY_SPACING); }

void prepare(uint32_t thread_count)
{
    uint32_t random = thread_count;
    for (uint32_t i = 0; i < ENTRIES; ++i)
        table[i] = (struct Entry){i * KEY_SPACING, nextRandom(&random)};
}

// Updates change only the upper half of a value, and the checksum takes only the lower.
uint32_t work(uint32_t thread)
{
    uint32_t random = thread + 1, sum = 0;
    for (int request = 0; request < REQUESTS; ++request) {
        if (request % REQUESTS_PER_UPDATE == 0) {
            pthread_rwlock_wrlock(&lock);
            search(randomKey(&random))->value ^= sum << 16;
        } else {
            pthread_rwlock_rdlock(&lock);
            for (int i = 0; i < SEARCHES_PER_REQUEST; ++i)
                sum = sum * 31 + search(randomKey(&random))->value;
        }
        pthread_rwlock_unlock(&lock);
    }
    return sum & 0xFFFF;
}
