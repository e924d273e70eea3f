// The process-wide mutex behind c7_ThreadLock.
#include "qv/lock.h"

#include <pthread.h>

namespace {
// One mutex lives as long as a c7_ThreadLock, and each Hold locks it for its own scope within that
// time.
pthread_mutex_t gMutex;
}

c7_ThreadLock::c7_ThreadLock() { pthread_mutex_init(&gMutex, nullptr); }

c7_ThreadLock::~c7_ThreadLock() { pthread_mutex_destroy(&gMutex); }

c7_ThreadLock::Hold::Hold() { pthread_mutex_lock(&gMutex); }

c7_ThreadLock::Hold::~Hold() { pthread_mutex_unlock(&gMutex); }
