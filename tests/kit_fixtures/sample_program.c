/* A small program for the kit's tests: known routines, an alias, lines, and a chosen exit status. */
#include <stdlib.h>

int sample_counter;

int sample_add(int a, int b)
{
    sample_counter += a;   /* line 8: the tests look this line up */
    return a + b;
}

int sample_add_alias(int a, int b) __attribute__((alias("sample_add")));

static int sample_twice(int a)
{
    return sample_add(a, a);
}

int main(int argc, char* argv[])
{
    int status = argc > 1 ? atoi(argv[1]) : 0;
    return sample_twice(status) - status;
}
