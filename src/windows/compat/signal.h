/* signal.h - the POSIX signal calls the demo's runner makes (sigaction,
 * siginfo_t, sigset_t, SIGQUIT, SIGPIPE, SIGALRM), on Windows, over the C
 * runtime's signal().  The runner's code stays the same on every platform;
 * this folder is on the include path of the Windows build only.
 *
 * What the signals are here:
 *   SIGINT    Ctrl-C in the console the demo was started from
 *   SIGQUIT   Ctrl-Break (the runtime's SIGBREAK), the console's Ctrl-\
 *   SIGTERM, SIGABRT, SIGFPE, SIGILL, SIGSEGV  as the runtime raises them;
 *             the last three only for a fault of the process, so their
 *             si_code says a fault (> 0), the others a request (0)
 *   SIGALRM   raised by setitimer() (sys/time.h here), on a timer thread
 *   SIGPIPE   never raised: a write to a closed pipe fails with EPIPE
 * The runtime resets a handler before it runs it; sigaction() here puts it
 * back first, so a handler stays as POSIX keeps one.  Signal masks do not
 * exist: sigset_t is only a set, and pthread_sigmask() is winpthreads' no-op.
 * Implemented in ../posix.cpp.
 */
#ifndef MOXU_WINDOWS_SIGNAL_H
#define MOXU_WINDOWS_SIGNAL_H

#include_next <signal.h>
#include <sys/types.h>

#ifndef SIGQUIT
#define SIGQUIT SIGBREAK
#endif
#ifndef SIGPIPE
#define SIGPIPE 13
#endif
#ifndef SIGALRM
#define SIGALRM 14
#endif

#ifndef _POSIX
typedef _sigset_t sigset_t;
#endif

#define SA_RESTART 0x10000000
#define SA_SIGINFO 0x00000004

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
   int si_signo;
   int si_code;            /* > 0: a fault of the process; 0: asked for */
} siginfo_t;

struct sigaction {
   void (*sa_handler)(int);
   void (*sa_sigaction)(int, siginfo_t *, void *);   /* with SA_SIGINFO */
   sigset_t sa_mask;
   int sa_flags;
};

int sigaction(int sig, const struct sigaction *action, struct sigaction *old);
int sigemptyset(sigset_t *set);
int sigaddset(sigset_t *set, int sig);

#ifdef __cplusplus
}
#endif

#endif
