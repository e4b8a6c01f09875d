/* sys/time.h - the runtime's, plus setitimer() for ITIMER_REAL: SIGALRM
 * after it_value on a timer thread, as the runner's stop grace needs (see
 * signal.h here; it_interval is not repeated: the runner never asks).
 * Implemented in ../../posix.cpp. */
#ifndef MOXU_WINDOWS_SYS_TIME_H
#define MOXU_WINDOWS_SYS_TIME_H

#include_next <sys/time.h>

#define ITIMER_REAL 0

#ifdef __cplusplus
extern "C" {
#endif

struct itimerval {
   struct timeval it_interval;
   struct timeval it_value;
};

int setitimer(int which, const struct itimerval *value, struct itimerval *old);

#ifdef __cplusplus
}
#endif

#endif
