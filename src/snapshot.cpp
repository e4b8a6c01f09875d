/* snapshot.cpp - snapshot_file(): one read of a file into a private copy
 * (snapshot.h has the contract).
 *
 * Why: the start-up checks the datafile before the library's loader, which
 * trusts what it reads, sees it.  Check and load reading the file itself,
 * one after the other, a file cut or rewritten between the two reaches the
 * loader unchecked (it then spins for ever on counts read past the end).
 * Both now read one copy, taken before either.
 *
 * The file is looked at before it is opened (a FIFO with no writer would
 * hold the open, a device would be read for ever) and again once open (the
 * name may have been pointed elsewhere in between); one longer than
 * max_bytes is refused, and so is one that grows past it while it is read.
 */
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <initializer_list>
#include <sys/stat.h>
#include <unistd.h>

/* SNAPSHOT_WITHOUT_MEMFD: the fallback on Linux too (its test). */
#if defined(__linux__) && !defined(__EMSCRIPTEN__) && !defined(SNAPSHOT_WITHOUT_MEMFD)
#include <sys/mman.h>
#define HAVE_MEMFD 1
#endif

#include "snapshot.h"

/* Where a flag does not exist (Windows), the behaviour it asks for is the
 * default or moot; O_BINARY, where it exists, keeps the bytes as they are. */
#ifndef O_BINARY
#define O_BINARY 0
#endif
#ifndef O_NONBLOCK
#define O_NONBLOCK 0
#endif
#ifndef O_NOCTTY
#define O_NOCTTY 0
#endif
#ifndef O_CLOEXEC
#define O_CLOEXEC 0
#endif

static int copy_fd = -1;          /* the copy, open */
static char copy_path[4096];      /* the path it is opened by */
static int copy_is_file = 0;      /* a file of our own (the fallback): removed at the end */

static int regular(const struct stat *st)
{
   return S_ISREG(st->st_mode);
}

/* src to dst from the start, at most max bytes: 1 when src was read whole. */
static int copy_whole(int src, int dst, long long max)
{
   static char buffer[65536];
   long long total = 0;
   for (;;) {
      ssize_t got = read(src, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR)
         continue;
      if (got < 0)
         return 0;
      if (got == 0)
         return 1;
      total += got;
      if (total > max)
         return 0;
      for (ssize_t done = 0; done < got;) {
         ssize_t put = write(dst, buffer + done, (size_t)(got - done));
         if (put < 0 && errno == EINTR)
            continue;
         if (put <= 0)
            return 0;
         done += put;
      }
   }
}

#ifdef HAVE_MEMFD
/* A sealed memfd holding src, opened by its /proc path; -1 when memfd or
 * /proc is missing (a container without /proc, an old kernel). */
static int sealed_copy(int src, long long max, int *unreadable)
{
   int fd = memfd_create("moxu-snapshot", MFD_CLOEXEC | MFD_ALLOW_SEALING);
   if (fd < 0)
      return -1;
   if (!copy_whole(src, fd, max)) {
      *unreadable = 1;
      close(fd);
      return -1;
   }
   struct stat mine, by_path;
   snprintf(copy_path, sizeof copy_path, "/proc/self/fd/%d", fd);
   if (fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0 ||
       fstat(fd, &mine) != 0 || stat(copy_path, &by_path) != 0 ||
       mine.st_dev != by_path.st_dev || mine.st_ino != by_path.st_ino) {
      close(fd);
      return -1;
   }
   return fd;
}
#endif

/* The folder for temporary files: $TMPDIR, else Windows' %TEMP% or %TMP%,
 * else /tmp. */
static const char *temp_folder(void)
{
   for (const char *name : { "TMPDIR", "TEMP", "TMP" }) {
      const char *dir = getenv(name);
      if (dir && *dir)
         return dir;
   }
   return "/tmp";
}

/* A private file holding src. */
static int file_copy(int src, long long max)
{
   snprintf(copy_path, sizeof copy_path, "%s/moxu-snapshot-XXXXXX", temp_folder());
   int fd = mkstemp(copy_path);
#ifdef _WIN32
   /* Windows' mkstemp() shares the file with nobody, and the library opens
    * it again by its name: the copy is written through a second, shared
    * and binary, open of it. */
   if (fd >= 0) {
      close(fd);
      fd = open(copy_path, O_RDWR | O_BINARY);
      if (fd < 0)
         unlink(copy_path);
   }
#endif
   if (fd < 0)
      return -1;
   if (lseek(src, 0, SEEK_SET) != 0 || !copy_whole(src, fd, max)) {
      close(fd);
      unlink(copy_path);
      return -1;
   }
   copy_is_file = 1;
   return fd;
}

const char *snapshot_file(const char *name, long long max_bytes)
{
   snapshot_release();
   struct stat st;
   if (stat(name, &st) != 0 || !regular(&st))
      return NULL;
   int src = open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_BINARY);
   if (src < 0)
      return NULL;
   if (fstat(src, &st) != 0 || !regular(&st) || st.st_size > max_bytes) {
      close(src);
      return NULL;
   }
   int unreadable = 0;
#ifdef HAVE_MEMFD
   copy_fd = sealed_copy(src, max_bytes, &unreadable);
#endif
   if (copy_fd < 0 && !unreadable)
      copy_fd = file_copy(src, max_bytes);
   close(src);
   return copy_fd < 0 ? NULL : copy_path;
}

void snapshot_release(void)
{
   if (copy_fd < 0)
      return;
   close(copy_fd);
   if (copy_is_file)
      unlink(copy_path);
   copy_fd = -1;
   copy_is_file = 0;
}
