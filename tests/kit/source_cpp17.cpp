// The kit's source as a C++17 game may build it, every warning on: building
// this file is the check.
#include "brellvik_presence.c"
