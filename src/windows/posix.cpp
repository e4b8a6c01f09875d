/* posix.cpp - the POSIX signal calls of compat/ (sigaction, sigemptyset,
 * sigaddset, setitimer) on the Windows C runtime; compat/signal.h tells
 * what each signal is here.
 *
 * The runtime calls a handler with the signal's number only, after
 * resetting the signal to its default; the handler set through sigaction()
 * is reached through trampoline(), which sets itself again first and
 * passes a siginfo_t whose si_code tells a fault (SIGFPE, SIGILL, SIGSEGV:
 * only a fault raises them here) from a request.  setitimer() is a
 * timer-queue timer whose callback runs the SIGALRM handler on the timer's
 * thread, as a signal would interrupt the program anywhere.
 */
#include <windows.h>

#include <cerrno>
#include <signal.h>
#include <sys/time.h>

#define SIGNAL_COUNT 32

static struct sigaction actions[SIGNAL_COUNT];   /* what the program set; zero: default */
static bool probed[SIGNAL_COUNT];                /* the runtime's state has been read */
static HANDLE alarm_timer = NULL;

/* The signals the runtime itself raises. */
static bool runtime_signal(int sig)
{
   switch (sig) {
      case SIGINT: case SIGILL: case SIGFPE: case SIGSEGV:
      case SIGTERM: case SIGBREAK: case SIGABRT:
         return true;
   }
   return false;
}

static void run_handler(int sig)
{
   const struct sigaction &action = actions[sig];
   if (action.sa_flags & SA_SIGINFO) {
      siginfo_t info;
      info.si_signo = sig;
      info.si_code = (sig == SIGFPE || sig == SIGILL || sig == SIGSEGV) ? 1 : 0;
      action.sa_sigaction(sig, &info, NULL);
   } else if (action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN) {
      action.sa_handler(sig);
   }
}

static void trampoline(int sig)
{
   signal(sig, trampoline);
   run_handler(sig);
}

extern "C" int sigaction(int sig, const struct sigaction *action, struct sigaction *old)
{
   if (sig <= 0 || sig >= SIGNAL_COUNT) {
      errno = EINVAL;
      return -1;
   }
   if (runtime_signal(sig) && !probed[sig]) {
      /* A signal ignored when the program started stays so until it says
       * otherwise, as under POSIX. */
      void (*now)(int) = signal(sig, SIG_DFL);
      signal(sig, now);
      if (now == SIG_IGN)
         actions[sig].sa_handler = SIG_IGN;
      probed[sig] = true;
   }
   if (old)
      *old = actions[sig];
   if (!action)
      return 0;
   actions[sig] = *action;
   if (runtime_signal(sig)) {
      void (*handler)(int) = trampoline;
      if (!(action->sa_flags & SA_SIGINFO) &&
          (action->sa_handler == SIG_DFL || action->sa_handler == SIG_IGN))
         handler = action->sa_handler;
      signal(sig, handler);
   }
   return 0;
}

extern "C" int sigemptyset(sigset_t *set)
{
   *set = 0;
   return 0;
}

extern "C" int sigaddset(sigset_t *set, int sig)
{
   if (sig <= 0 || sig >= SIGNAL_COUNT) {
      errno = EINVAL;
      return -1;
   }
   *set |= (sigset_t)1 << sig;
   return 0;
}

static VOID CALLBACK alarm_rang(PVOID, BOOLEAN)
{
   run_handler(SIGALRM);
}

/* ITIMER_REAL only, once (no interval); the earlier timer, if any, is
 * replaced, and what was left of it is not told (the runner never asks). */
extern "C" int setitimer(int which, const struct itimerval *value, struct itimerval *old)
{
   if (which != ITIMER_REAL) {
      errno = EINVAL;
      return -1;
   }
   if (old)
      *old = {};
   if (alarm_timer) {
      /* Not waited for: the callback may be the one asking. */
      DeleteTimerQueueTimer(NULL, alarm_timer, NULL);
      alarm_timer = NULL;
   }
   const long long ms = (long long)value->it_value.tv_sec * 1000 +
                        (value->it_value.tv_usec + 999) / 1000;
   if (ms > 0)
      CreateTimerQueueTimer(&alarm_timer, NULL, alarm_rang, NULL, (DWORD)ms, 0,
                            WT_EXECUTEONLYONCE);
   return 0;
}
