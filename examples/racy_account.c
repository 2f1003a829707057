// Two tellers pay into one account with nothing to order them: deposits can be lost.
#include <pthread.h>
#include <stdio.h>

enum { DEPOSITS = 1000 };

static int balance;

static void deposit(int amount)
{
    int before = balance;
    balance = before + amount;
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
    printf("balance: %d\n", balance);
    return 0;
}
