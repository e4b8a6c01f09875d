/* minimal.cpp - a minimal paced program: src/rules/pace.cpp's wait_for_frame()
 * and nothing else, no library, no drawing, with a vsync() that returns at
 * once as the X11 drivers' does.  Run beside the demo by pacing.py, it shows
 * what the machine's sleeps alone do to the frame period at that moment, so
 * the demo's jitter can be judged against it rather than against zero.
 *
 * Writes the same record as pace_probe.cpp (MOXU_PACE_LOG) for
 * MOXU_PACE_FRAMES frames (default 600).
 */
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <sys/resource.h>

#include "moxu.h"

extern "C" void vsync(void)
{
}

extern "C" int get_refresh_rate(void)
{
   return 0;
}

static long long cpu_ns(void)
{
   struct rusage ru;
   getrusage(RUSAGE_SELF, &ru);
   return (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1000000000LL +
          (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1000LL;
}

int main(void)
{
   const char *limit = getenv("MOXU_PACE_FRAMES");
   const long frames = limit && atol(limit) > 0 ? atol(limit) : 600;
   std::vector<long long> stamps;
   long long cpu_first = -1, cpu_last = -1;
   for (long i = 0; i < frames; i++) {
      wait_for_frame();
      stamps.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(
         std::chrono::steady_clock::now().time_since_epoch()).count());
      cpu_last = cpu_ns();
      if (cpu_first < 0)
         cpu_first = cpu_last;
   }
   const char *path = getenv("MOXU_PACE_LOG");
   FILE *f = path ? fopen(path, "w") : NULL;
   if (!f)
      return 1;
   fprintf(f, "frames %zu\ncpu_ns %lld %lld\nwork_ns 0\n", stamps.size(), cpu_first, cpu_last);
   for (long long t : stamps)
      fprintf(f, "%lld\n", t);
   fclose(f);
   return 0;
}
