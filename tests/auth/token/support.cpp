// The auth suites' shared vault and session, compiled into this program too.
#include "auth/support.cpp"
