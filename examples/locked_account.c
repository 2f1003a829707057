// The twin of racy_account.c: a mutex orders the deposits, so nothing races.
#include <pthread.h>
#include <stdio.h>

enum { DEPOSITS = 1000 };

static int balance;
static pthread_mutex_t balance_lock = PTHREAD_MUTEX_INITIALIZER;

static void deposit(int amount)
{
    // The lock has to cover both the read and the write. Otherwise two tellers could both read 5
    // and both store 6, losing a deposit.
    pthread_mutex_lock(&balance_lock);
    int before = balance;
    balance = before + amount;
    pthread_mutex_unlock(&balance_lock);
}

static void* teller(void* unused)
{
    for (int i = 0; i < DEPOSITS; ++i)
        deposit(1);
    return unused;
}

int main(void)
{
    pthread_t first, second;
    pthread_create(&first, NULL, teller, NULL);
    pthread_create(&second, NULL, teller, NULL);
    pthread_join(first, NULL);
    pthread_join(second, NULL);
    // Needs no lock, because both joins order the tellers' writes before this read. It prints
    // 2000.
    printf("balance: %d\n", balance);
    return 0;
}
