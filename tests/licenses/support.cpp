// The shared vault template of the auth tests (set up once per program with
// kPassword), compiled into this program as well.
#include "auth/support.cpp"
