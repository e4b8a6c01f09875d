/* change_after_read.c - an LD_PRELOAD library that changes a file the moment
 * the program has read it the first time: when the program closes its first
 * descriptor of the file, and before close() returns to it.
 *
 * So the change always lands between the program's first read of the file
 * and anything it does next (a second open of it among them), with no
 * window of time to hit or miss.
 *
 *   MOXU_CHANGE_FILE  the file, as an absolute path with no symlinks in it
 *   MOXU_CHANGE_HOW   "cut:N"      truncate it to N bytes
 *                     "copy:PATH"  rewrite it in place with PATH's bytes
 *   MOXU_CHANGE_LOG   a file that gets "changed\n" once the change is made
 * A descriptor's file is what /proc/self/fd names; a copy of the file of
 * the program's own (a memfd) is another file.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int done;

static void copy_over(const char *target, const char *from)
{
   int in = open(from, O_RDONLY);
   int out = open(target, O_WRONLY | O_TRUNC);
   char buffer[65536];
   ssize_t got;
   while (in >= 0 && out >= 0 && (got = read(in, buffer, sizeof buffer)) > 0)
      if (write(out, buffer, (size_t)got) != got)
         break;
   if (in >= 0)
      close(in);
   if (out >= 0)
      close(out);
}

static void change(const char *target)
{
   const char *how = getenv("MOXU_CHANGE_HOW");
   const char *log = getenv("MOXU_CHANGE_LOG");
   if (!how)
      return;
   if (strncmp(how, "cut:", 4) == 0) {
      if (truncate(target, atol(how + 4)) != 0)
         return;
   } else if (strncmp(how, "copy:", 5) == 0) {
      copy_over(target, how + 5);
   } else {
      return;
   }
   if (log) {
      FILE *f = fopen(log, "w");
      if (f) {
         fputs("changed\n", f);
         fclose(f);
      }
   }
}

int close(int fd)
{
   static int (*real_close)(int);
   if (!real_close)
      real_close = (int (*)(int))dlsym(RTLD_NEXT, "close");
   const char *target = getenv("MOXU_CHANGE_FILE");
   int ours = 0;
   if (!done && target) {
      char link[64], path[4096];
      snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
      ssize_t n = readlink(link, path, sizeof path - 1);
      if (n > 0) {
         path[n] = '\0';
         ours = strcmp(path, target) == 0;
      }
   }
   int r = real_close(fd);
   if (ours) {
      done = 1;
      change(target);
   }
   return r;
}
