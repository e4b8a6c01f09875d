/* unistd.h - the runtime's, plus alarm(): SIGALRM after `seconds` on a
 * timer thread, as the runner's stop grace needs (see signal.h here).
 * Implemented in ../posix.cpp. */
#ifndef MOXU_WINDOWS_UNISTD_H
#define MOXU_WINDOWS_UNISTD_H

#include_next <unistd.h>

#ifdef __cplusplus
extern "C" {
#endif

unsigned int moxu_alarm(unsigned int seconds);
#define alarm moxu_alarm

#ifdef __cplusplus
}
#endif

#endif
