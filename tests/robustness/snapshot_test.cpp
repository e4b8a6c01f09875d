/* snapshot_test.cpp - snapshot_file(): the copy holds the file as it was
 * read, whatever is done to the file afterwards; what is not a regular file
 * is refused without being opened; the size bound holds; releasing it
 * leaves nothing behind.
 *
 * Built twice: with the sealed memfd (snapshot_test) and with the fallback
 * of systems without one (snapshot_fallback_test, SNAPSHOT_WITHOUT_MEMFD),
 * whose copy is a private file in $TMPDIR, set here to the test's folder.
 * The cases run in a private folder made inside the build tree.
 */
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "snapshot.h"

static std::string workdir;

static std::string contents(const char *path)
{
   std::string s;
   int fd = open(path, O_RDONLY);
   if (fd < 0)
      return "<no file>";
   char buffer[4096];
   ssize_t n;
   while ((n = read(fd, buffer, sizeof buffer)) > 0)
      s.append(buffer, (size_t)n);
   close(fd);
   return s;
}

static void put(const char *path, const std::string &bytes)
{
   int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
   ASSERT_GE(fd, 0) << path;
   ASSERT_EQ(write(fd, bytes.data(), bytes.size()), (ssize_t)bytes.size());
   close(fd);
}

/* The folder's entries, but for . and .. */
static int entries(const std::string &dir)
{
   int n = 0;
   DIR *d = opendir(dir.c_str());
   while (dirent *e = d ? readdir(d) : NULL)
      n += e->d_name[0] != '.' || (e->d_name[1] && (e->d_name[1] != '.' || e->d_name[2]));
   if (d)
      closedir(d);
   return n;
}

static const std::string ORIGINAL = "ALL." + std::string(5000, 'x') + "the end";

/* What happens to the file once the copy is taken: the copy must not see it. */
TEST(Snapshot, KeepsTheFileAsItWasRead)
{
   static const struct {
      const char *what;
      std::function<void()> change;
   } cases[] = {
      { "cut to nothing", [] { ASSERT_EQ(truncate("data", 0), 0); } },
      { "cut in the middle", [] { ASSERT_EQ(truncate("data", 100), 0); } },
      { "grown", [] { ASSERT_EQ(truncate("data", 1 << 20), 0); } },
      { "rewritten in place", [] { put("data", std::string(ORIGINAL.size(), 'y')); } },
      { "removed", [] { ASSERT_EQ(unlink("data"), 0); } },
      { "replaced by another file", [] {
           put("other", "another file");
           ASSERT_EQ(rename("other", "data"), 0); } },
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.what);
      put("data", ORIGINAL);
      const char *copy = snapshot_file("data", 1 << 20);
      ASSERT_NE(copy, nullptr);
      c.change();
      EXPECT_EQ(contents(copy), ORIGINAL);
      /* read twice, as the check and the load do */
      EXPECT_EQ(contents(copy), ORIGINAL);
      snapshot_release();
   }
   unlink("data");
}

#ifndef SNAPSHOT_WITHOUT_MEMFD
/* Not even this process can change the sealed copy. */
TEST(Snapshot, CannotBeChangedThroughItsPath)
{
   put("data", ORIGINAL);
   const char *copy = snapshot_file("data", 1 << 20);
   ASSERT_NE(copy, nullptr);
   EXPECT_EQ(truncate(copy, 10), -1);
   int fd = open(copy, O_WRONLY);
   if (fd >= 0) {
      EXPECT_EQ(write(fd, "zz", 2), -1);
      EXPECT_EQ(errno, EPERM);
      EXPECT_EQ(ftruncate(fd, 0), -1);
      close(fd);
   }
   EXPECT_EQ(contents(copy), ORIGINAL);
   snapshot_release();
   unlink("data");
}
#endif

/* Refused, and never opened: a FIFO with no writer would hold open() for
 * ever (the test would hang), a device would be read without end. */
TEST(Snapshot, RefusesWhatIsNotARegularFileThatReads)
{
   static const struct {
      const char *what;
      std::function<void()> prepare;
   } cases[] = {
      { "no file", [] {} },
      { "directory", [] { ASSERT_EQ(mkdir("data", 0755), 0); } },
      { "FIFO with no writer", [] { ASSERT_EQ(mkfifo("data", 0644), 0); } },
      { "dangling symlink", [] { ASSERT_EQ(symlink("nowhere", "data"), 0); } },
      { "a character device (as /dev/zero)", [] {
           /* a node of the test's own; without the right to make one, a
            * FIFO stands in */
           if (mknod("data", S_IFCHR | 0644, makedev(1, 5)) != 0) {
              ASSERT_EQ(mkfifo("data", 0644), 0);
           } } },
      { "longer than the bound", [] { put("data", std::string(1001, 'x')); } },
      { "a sparse file longer than the bound", [] {
           put("data", "");
           ASSERT_EQ(truncate("data", 1 << 30), 0); } },
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.what);
      c.prepare();
      EXPECT_EQ(snapshot_file("data", 1000), nullptr);
      snapshot_release();
      if (unlink("data") != 0)
         rmdir("data");
   }
   put("data", std::string(1000, 'x'));
   const char *copy = snapshot_file("data", 1000);
   ASSERT_NE(copy, nullptr) << "exactly the bound is taken";
   EXPECT_EQ(contents(copy), std::string(1000, 'x'));
   snapshot_release();
   put("data", "");
   copy = snapshot_file("data", 1000);
   ASSERT_NE(copy, nullptr) << "an empty file is copied (the check refuses it)";
   EXPECT_EQ(contents(copy), "");
   snapshot_release();
   unlink("data");
}

/* Released, the copy is gone: its path opens nothing of it, and the folder
 * holds what it held before (the fallback's file is removed); a second
 * snapshot lets the first go. */
TEST(Snapshot, LeavesNothingBehind)
{
   put("data", ORIGINAL);
   const int before = entries(".");
   const char *copy = snapshot_file("data", 1 << 20);
   ASSERT_NE(copy, nullptr);
   const std::string path = copy;
   put("data", "second");
   copy = snapshot_file("data", 1 << 20);
   ASSERT_NE(copy, nullptr);
   EXPECT_EQ(contents(copy), "second");
   snapshot_release();
   EXPECT_NE(contents(path.c_str()), ORIGINAL);
   EXPECT_EQ(entries("."), before);
   snapshot_release();
   unlink("data");
}

static int remove_entry(const char *path, const struct stat *, int, struct FTW *)
{
   return remove(path);
}

int main(int argc, char **argv)
{
   testing::InitGoogleTest(&argc, argv);
   std::string tmpl = std::string(MOXU_TEST_WORK) + "/snapshot-XXXXXX";
   mkdir(MOXU_TEST_WORK, 0755);
   if (!mkdtemp(&tmpl[0]) || chdir(tmpl.c_str()) != 0) {
      perror(tmpl.c_str());
      return 2;
   }
   workdir = tmpl;
   /* The fallback's copy goes to $TMPDIR: the test's own folder. */
   setenv("TMPDIR", workdir.c_str(), 1);
   int result = RUN_ALL_TESTS();
   if (chdir(MOXU_TEST_WORK) == 0)
      nftw(workdir.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
   return result;
}
