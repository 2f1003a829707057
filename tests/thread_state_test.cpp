#include "runtime_test_support.h"
