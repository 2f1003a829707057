/* A shared library that the library-user fixture finds through its DT_RUNPATH with $ORIGIN. */
int sample_library_value(void) { return 3; }
