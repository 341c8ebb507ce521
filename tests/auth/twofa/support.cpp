// The shared vault and session helpers of the vault-access tests.
#include "auth/support.cpp"
