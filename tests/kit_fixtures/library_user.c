/* A program that needs a library outside the loader's default directories. */
int sample_library_value(void);

int main(void) { return sample_library_value(); }
