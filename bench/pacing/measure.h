/* measure.h - what the pacing benchmarks note about a run besides its frame
 * times, shared by pace_probe.cpp and minimal_sdl.cpp:
 *   server_cpu_ns(pid)  CPU time of another process, all its threads, in ns
 *                       (from each thread's schedstat: exact, where the
 *                       ticks of /proc/PID/stat are 10 ms); -1 without one
 *   thread_count()      threads of this process now
 *   peak_rss_kb()       the most resident memory this process has had
 * The X server's pid comes in MOXU_PACE_XPID (the benchmark starts it).
 */
#ifndef MEASURE_H
#define MEASURE_H

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>

static long long server_cpu_ns(long pid)
{
   if (pid <= 0)
      return -1;
   char path[64];
   snprintf(path, sizeof(path), "/proc/%ld/task", pid);
   DIR *d = opendir(path);
   if (!d)
      return -1;
   long long total = 0;
   while (struct dirent *e = readdir(d)) {
      if (e->d_name[0] == '.')
         continue;
      char stat[320];
      snprintf(stat, sizeof(stat), "/proc/%ld/task/%s/schedstat", pid, e->d_name);
      FILE *f = fopen(stat, "r");
      long long ns = 0;
      if (f) {
         if (fscanf(f, "%lld", &ns) == 1)
            total += ns;
         fclose(f);
      }
   }
   closedir(d);
   return total;
}

static long xserver_pid(void)
{
   const char *pid = getenv("MOXU_PACE_XPID");
   return pid ? atol(pid) : 0;
}

static int thread_count(void)
{
   DIR *d = opendir("/proc/self/task");
   if (!d)
      return 0;
   int n = 0;
   while (struct dirent *e = readdir(d))
      n += e->d_name[0] != '.';
   closedir(d);
   return n;
}

static long peak_rss_kb(void)
{
   FILE *f = fopen("/proc/self/status", "r");
   if (!f)
      return 0;
   char line[256];
   long kb = 0;
   while (fgets(line, sizeof(line), f))
      if (strncmp(line, "VmHWM:", 6) == 0)
         kb = atol(line + 6);
   fclose(f);
   return kb;
}

#endif
