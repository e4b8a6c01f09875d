/* pace_probe.cpp - the demo's own wait_for_frame(), watched.
 *
 * src/rules/pace.cpp is compiled into this benchmark build with its function
 * renamed to pace_wait_for_frame(); the wait_for_frame() here calls it and
 * then notes the steady_clock time (the moment the loop goes on to blit the
 * frame to the screen) and the process's CPU time so far, threads included.
 * Built twice: moxu-pacing on the library's own drivers, moxu-pacing-sdl on
 * the SDL backend (src/sdl), as the demo runs; and in the Windows build,
 * moxu-pacing.exe on the Windows backend (tests/windows: the sound test
 * lines its recording up with the frames' times; what it notes of other
 * processes, threads and memory reads /proc and is 0 or -1 there).
 *
 * The CPU the process spends between leaving wait_for_frame() and coming
 * back to it is the frame's own work: presenting the frame (the blit to the
 * screen) and composing the next.  What it spends inside (the pacer's
 * sleep, vsync(), the drivers' threads meanwhile) is the platform's.
 *
 * Environment:
 *   MOXU_PACE_LOG     file the record is written to when the program exits:
 *                     a line "frames F", a line "cpu_ns FIRST LAST" (CPU
 *                     time at the first and the last presented frame), a
 *                     line "work_ns W" (CPU from leaving wait_for_frame to
 *                     coming back, summed from the first frame to the
 *                     last), then one steady_clock time in ns per presented
 *                     frame
 *                     frame; then lines of the other figures: "server_ns
 *                     FIRST LAST" (the X server's CPU at the first and the
 *                     last frame, -1 without MOXU_PACE_XPID), "first_shown_ns
 *                     T" (steady_clock when the first frame had been blitted,
 *                     an upper bound of when it showed), "threads_max N",
 *                     "peak_rss_kb K"
 *   MOXU_PACE_FRAMES  when set to N > 0, Escape is marked held after the Nth
 *                     frame, so the demo ends through its own Escape path
 *   MOXU_PACE_XPID    the X server's pid, for its CPU time
 */
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include "measure.h"
#include "moxu.h"

void pace_wait_for_frame(void);

static std::vector<long long> probe_stamps;
static long long probe_cpu_first = -1;
static long long probe_cpu_last = -1;
static long long probe_work = 0;
static long probe_limit = -1;
static long long probe_server_first = -1, probe_server_last = -1;
static long long probe_first_shown = -1;
static int probe_threads = 0;

static long long cpu_ns(void)
{
#ifdef _WIN32
   struct timespec t;    /* winpthreads': the process's user and kernel time */
   clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
   return t.tv_sec * 1000000000LL + t.tv_nsec;
#else
   struct rusage ru;
   getrusage(RUSAGE_SELF, &ru);
   return (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1000000000LL +
          (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1000LL;
#endif
}

static void probe_write(void)
{
   const char *path = getenv("MOXU_PACE_LOG");
   if (!path)
      return;
   FILE *f = fopen(path, "w");
   if (!f)
      return;
   fprintf(f, "frames %zu\n", probe_stamps.size());
   fprintf(f, "cpu_ns %lld %lld\n", probe_cpu_first, probe_cpu_last);
   fprintf(f, "work_ns %lld\n", probe_work);
   for (long long t : probe_stamps)
      fprintf(f, "%lld\n", t);
   fprintf(f, "server_ns %lld %lld\n", probe_server_first, probe_server_last);
   fprintf(f, "first_shown_ns %lld\n", probe_first_shown);
   fprintf(f, "threads_max %d\n", probe_threads);
   fprintf(f, "peak_rss_kb %ld\n", peak_rss_kb());
   fclose(f);
}

void wait_for_frame(void)
{
   if (probe_limit < 0) {
      const char *limit = getenv("MOXU_PACE_FRAMES");
      probe_limit = limit ? atol(limit) : 0;
      probe_stamps.reserve(16384);
      atexit(probe_write);
   }

   const long long entered = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::steady_clock::now().time_since_epoch()).count();
   if (probe_stamps.size() == 1)
      probe_first_shown = entered;
   if (probe_cpu_last >= 0)
      probe_work += cpu_ns() - probe_cpu_last;
   if (probe_stamps.size() % 30 == 0) {
      const int threads = thread_count();
      if (threads > probe_threads)
         probe_threads = threads;
   }
   pace_wait_for_frame();

   const long long now = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::steady_clock::now().time_since_epoch()).count();
   probe_stamps.push_back(now);
   probe_cpu_last = cpu_ns();
   /* Read when it counts only: the reading is CPU of this process too. */
   if (probe_stamps.size() == 1 || (long)probe_stamps.size() == probe_limit ||
       (probe_limit <= 0 && probe_stamps.size() % 60 == 0))
      probe_server_last = server_cpu_ns(xserver_pid());
   if (probe_cpu_first < 0) {
      probe_cpu_first = probe_cpu_last;
      probe_server_first = probe_server_last;
   }

   /* The loop tests Escape at the top of the next frame. */
   if (probe_limit > 0 && (long)probe_stamps.size() >= probe_limit)
      key[KEY_ESC] = 1;
}
