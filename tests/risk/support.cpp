// The shared vault template of the auth tests (set up once per program with
// kPassword), compiled into this program for the password-change case.
#include "auth/support.cpp"
