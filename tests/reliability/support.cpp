// The reliability tests' vault template: one set-up vault, copied per test.
#include "auth/support.cpp"
