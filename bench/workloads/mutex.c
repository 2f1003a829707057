// A contended mutex: transfers between shared accounts, all under one lock, with next to no work in between.
#include "bench/workloads/workload.h"

#include <pthread.h>

enum { TRANSFERS = 600000, ACCOUNTS = 64 };

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static uint32_t balances[ACCOUNTS];
static uint32_t threads_at_work;

static void transfer(uint32_t from, uint32_t to, uint32_t amount)
{
    pthread_mutex_lock(&lock);
    uint32_t from_balance = balances[from], to_balance = balances[to];
    if (from != to) {
        balances[from] = from_balance - amount;
        balances[to] = to_balance + amount;
    }
    pthread_mutex_unlock(&lock);
}

// The last thread to finish adds up the accounts; the others get 0.
static uint32_t finish(void)
{
    uint32_t checksum = 0;
    pthread_mutex_lock(&lock);
    if (--threads_at_work == 0)
        for (int i = 0; i < ACCOUNTS; ++i)
            checksum = checksum * 31 + balances[i];
    pthread_mutex_unlock(&lock);
    return checksum;
}

void prepare(uint32_t thread_count) { threads_at_work = thread_count; }

uint32_t work(uint32_t thread)
{
    uint32_t random = thread + 1;
    for (int i = 0; i < TRANSFERS; ++i) {
        uint32_t order = nextRandom(&random);
        transfer(order % ACCOUNTS, order / ACCOUNTS % ACCOUNTS, order >> 16);
    }
    return finish();
}
