// The Dovecot helpers are header only (the benchmarks use them without the
// test support library); this file keeps the header compiled on its own.
#include "support/dovecot_env.h"
