// ManualClock is header-only; this file gives the fakes library its object.
#include "fakes/ManualClock.h"
