/* datafile_cases.cpp - whatever stands in the current directory as
 * moxu_data.dat, start-up either plays (the datafile loads, matches the asset
 * table and every object can be used) or takes the datafile failure path,
 * and never crashes or hangs.
 *
 * start_up() (datafile_tools.cpp) is the demo's own datafile step
 * (load_checked_datafile(), then assets_match_table()), run with the
 * library up and no display.  Every table runs its cases in
 * forked children, many cases per child: a child that dies or hangs names
 * the case it was on, and that case's file is kept as
 * crash-<table>-<case>.dat in MOXU_TEST_KEPT.
 *
 * The cases run in a private folder (mode 0700) made inside the build tree
 * and removed when the test ends, passed or failed; MOXU_ROBUSTNESS_DIR
 * names another folder to run them in instead, which is left in place.
 */
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <functional>
#include <random>
#include <string>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "datafile_tools.h"
#include "moxu.h"

static const char *PASSWORD = MOXU_DATA_PASSWORD;
static const std::string DATA = MOXU_TEST_DATA;          /* built datafiles */
static const std::string REAL = MOXU_TEST_REAL;          /* the demo's datafile */
static const std::string CRASHERS = MOXU_TEST_CRASHERS;  /* kept crash inputs */
static const std::string KEPT = MOXU_TEST_KEPT;          /* where new ones go */
static std::string workdir;                              /* cwd of the cases */

enum expect { MUST_FAIL, MUST_PLAY, EITHER };

/* Clears the way for a new ./moxu_data.dat, whatever the last case left. */
static void remove_case_file(void)
{
   chmod("moxu_data.dat", 0644);
   unlink("moxu_data.dat/moxu_data.dat");
   if (unlink("moxu_data.dat") != 0)
      rmdir("moxu_data.dat");
}

static int remove_entry(const char *path, const struct stat *, int, struct FTW *)
{
   if (remove(path) != 0)
      perror(path);
   return 0;
}

/* Removes a folder and everything in it (the cases leave files without
 * permissions, and folders only nobody was meant to search). */
static void remove_tree(const std::string &dir)
{
   nftw(dir.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

/* ---- the case runner ---------------------------------------------------- */

/* A hang detector that a busy machine cannot trip: the process (and what it
 * execs) gets `seconds` of its own CPU time, then SIGPROF.  A wall-clock
 * alarm fired on loaded machines while a case under valgrind was only slow;
 * a child stuck without using the CPU is left to the test's timeout. */
static void limit_cpu(int seconds)
{
   struct itimerval limit = {};
   limit.it_value.tv_sec = seconds;
   setitimer(ITIMER_PROF, &limit, NULL);
}

struct tally {
   int played = 0, failed = 0;
   std::vector<std::string> problems;
};

/* Runs cases 0..n-1: prepare(k) puts case k's ./moxu_data.dat in place,
 * want(k) says what start-up must do with it.  At most `batch` cases share a
 * child; a case gets `seconds` of CPU time to finish (a hang detector: a case
 * takes milliseconds, but a sanitized build or valgrind many times longer). */
static tally run_table(const char *table, int n, std::function<void(int)> prepare,
                       std::function<expect(int)> want, int batch = 1000,
                       const char *password = PASSWORD, int seconds = 120)
{
   tally t;
   int next = 0;
   while (next < n) {
      int fds[2];
      if (pipe(fds) != 0)
         abort();
      fflush(stdout);
      pid_t pid = fork();
      if (pid == 0) {
         close(fds[0]);
         for (int k = next; k < n && k < next + batch; k++) {
            limit_cpu(seconds);
            remove_case_file();
            prepare(k);
            char r = start_up(password) ? 'P' : 'F';
            if (write(fds[1], &r, 1) != 1)
               _exit(4);
         }
         _exit(0);
      }
      close(fds[1]);
      int done = 0;
      char r;
      while (read(fds[0], &r, 1) == 1) {
         int k = next + done++;
         (r == 'P' ? t.played : t.failed)++;
         expect e = want(k);
         if ((e == MUST_PLAY && r != 'P') || (e == MUST_FAIL && r != 'F'))
            t.problems.push_back(std::string(table) + " case " + std::to_string(k) +
                                 (r == 'P' ? ": played, should have failed"
                                           : ": failed, should have played"));
      }
      close(fds[0]);
      int status;
      waitpid(pid, &status, 0);
      int expected = std::min(batch, n - next);
      next += done;
      if (done < expected) {
         /* the child ended inside case `next`: a signal, a hang (SIGPROF) or
          * a sanitizer's exit */
         std::string how = WIFSIGNALED(status)
                              ? (WTERMSIG(status) == SIGPROF ? "hung"
                                                             : "crashed, signal " + std::to_string(WTERMSIG(status)))
                              : "died, exit status " + std::to_string(WEXITSTATUS(status));
         mkdir(KEPT.c_str(), 0755);
         std::string keep = KEPT + "/crash-" + table + "-" + std::to_string(next) + ".dat";
         rename("moxu_data.dat", keep.c_str());
         t.problems.push_back(std::string(table) + " case " + std::to_string(next) + ": " + how +
                              " (input kept as " + keep + ")");
         next++;
      }
   }
   printf("[ figures  ] %s: %d cases, %d played, %d failed cleanly, %zu problems\n",
          table, n, t.played, t.failed, t.problems.size());
   return t;
}

#define EXPECT_NO_PROBLEMS(t)                          \
   do {                                                \
      for (const std::string &p : (t).problems)        \
         ADD_FAILURE() << p;                           \
   } while (0)

/* ---- the tables ---------------------------------------------------------- */

static const std::vector<std::string> GOOD_FILES = {
   "moxu_data.dat", "real-c1.dat", "real-c2.dat",
   "fixture.dat", "fixture-c1.dat", "fixture-c2.dat",
};

static std::string good_path(const std::string &name)
{
   return name == "moxu_data.dat" ? REAL : DATA + "/" + name;
}

TEST(StartUp, PlaysEveryDatafileDatWrites)
{
   tally t = run_table("good", GOOD_FILES.size(),
                       [](int k) { write_file("moxu_data.dat", read_file(good_path(GOOD_FILES[k]))); },
                       [](int) { return MUST_PLAY; });
   EXPECT_NO_PROBLEMS(t);
   EXPECT_EQ(t.played, (int)GOOD_FILES.size());
}

/* Things that are not a readable datafile of ours, one child each (some of
 * them change the child's user). */
TEST(StartUp, FailsOnWhatIsNotAReadableDatafile)
{
   static const std::string real = read_file(REAL);
   static const std::string longer = std::string(PASSWORD) + "a";
   static const struct {
      const char *what;
      const char *password;
      std::function<void()> prepare;
   } cases[] = {
      { "no file", PASSWORD, [] {} },
      { "empty file", PASSWORD, [] { write_file("moxu_data.dat", ""); } },
      { "three bytes", PASSWORD, [] { write_file("moxu_data.dat", real.substr(0, 3)); } },
      { "directory", PASSWORD, [] { mkdir("moxu_data.dat", 0755); } },
      { "directory holding the datafile", PASSWORD, [] {
           mkdir("moxu_data.dat", 0755);
           write_file("moxu_data.dat/moxu_data.dat", real); } },
      /* open() of a FIFO waits for a writer: refused before it is opened */
      { "FIFO with no writer", PASSWORD, [] { mkfifo("moxu_data.dat", 0644); } },
      { "dangling symlink", PASSWORD, [] { symlink("nowhere.dat", "moxu_data.dat"); } },
      { "symlink loop", PASSWORD, [] { symlink("moxu_data.dat", "moxu_data.dat"); } },
      { "no read permission", PASSWORD, [] {
           /* root reads anything: this case runs as nobody, in a folder of
            * its own that nobody may only search (the cases' folder is
            * root's alone; a relative path does not cross it) */
           const int root = geteuid() == 0;
           if (root && (mkdir("for-nobody", 0711) != 0 || chdir("for-nobody") != 0))
              _exit(5);
           write_file("moxu_data.dat", real);
           chmod("moxu_data.dat", 0);
           if (root && (setgid(65534) != 0 || setuid(65534) != 0))
              _exit(5); } },
      { "300 MiB of zeros", PASSWORD, [] {
           write_file("moxu_data.dat", "");
           if (truncate("moxu_data.dat", 300L << 20) != 0) _exit(5); } },
      { "the datafile followed by 300 MiB of zeros", PASSWORD, [] {
           write_file("moxu_data.dat", real);
           if (truncate("moxu_data.dat", 300L << 20) != 0) _exit(5); } },
      { "no password", "", [] { write_file("moxu_data.dat", real); } },
      { "password one letter off", "kqzvn", [] { write_file("moxu_data.dat", real); } },
      { "password in capitals", "KQZVM", [] { write_file("moxu_data.dat", real); } },
      { "password with a letter more", longer.c_str(),
        [] { write_file("moxu_data.dat", real); } },
      { "text file", PASSWORD, [] { write_file("moxu_data.dat", "Thank you for supporting MOXU!\n"); } },
      /* the pre-4.2 encryption: its header differs from today's in the low
       * bit pattern 42, and its unpacked data is not encrypted at all */
      { "the datafile in the old encryption", PASSWORD, [] {
           std::string header = real.substr(0, 4);
           header[3] = (char)(header[3] ^ 42);
           write_file("moxu_data.dat", header + read_stream(REAL, PASSWORD)); } },
   };
   int n = sizeof cases / sizeof cases[0];
   for (int k = 0; k < n; k++) {
      SCOPED_TRACE(cases[k].what);
      /* a wrong password that happens to be the real one is no case */
      if (strcmp(cases[k].password, PASSWORD) == 0 && strstr(cases[k].what, "password"))
         continue;
      tally t = run_table(cases[k].what, 1, [&](int) { cases[k].prepare(); },
                          [](int) { return MUST_FAIL; }, 1, cases[k].password, 10);
      EXPECT_NO_PROBLEMS(t);
   }
   remove_case_file();
}

/* Byte offsets inside the first 4 KiB, then `spread` points over the rest
 * and the last 16 bytes. */
static std::vector<size_t> cut_points(size_t size, size_t head, int spread)
{
   std::vector<size_t> cuts;
   for (size_t c = 0; c < head && c < size; c++)
      cuts.push_back(c);
   for (int i = 0; i < spread; i++)
      cuts.push_back(head + (size - head) * i / spread);
   for (size_t c = size - 16; c < size; c++)
      cuts.push_back(c);
   return cuts;
}

TEST(StartUp, FailsOnEveryCut)
{
   static const std::string real = read_file(REAL);
   static const std::vector<size_t> cuts = cut_points(real.size(), 4096, 300);
   tally t = run_table("cut-real", cuts.size(),
                       [](int k) { write_file("moxu_data.dat", real.substr(0, cuts[k])); },
                       [](int) { return MUST_FAIL; });
   EXPECT_NO_PROBLEMS(t);

   /* the fixture holds the kinds the demo's file lacks: cut it everywhere */
   static const std::string fixture = read_file(DATA + "/fixture.dat");
   tally f0 = run_table("cut-fixture", fixture.size(),
                       [](int k) { write_file("moxu_data.dat", fixture.substr(0, k)); },
                       [](int) { return MUST_FAIL; }, 20000);
   EXPECT_NO_PROBLEMS(f0);
}

/* Seeded single-byte and block damage.  Either outcome is right; a crash,
 * a hang or a loaded object that cannot be used is not. */
static std::string damaged(const std::string &file, std::mt19937 &rng,
                           const std::vector<std::pair<size_t, size_t>> &spans, bool block)
{
   std::string s = file;
   size_t at;
   if (spans.empty()) {
      at = rng() % s.size();
   }
   else {
      const auto &span = spans[rng() % spans.size()];
      at = span.first + rng() % span.second;
   }
   size_t len = block ? 1 + rng() % 64 : 1;
   int fill = rng() % 4;   /* 0: random, 1: zeros, 2: 0xFF bytes, 3: a bit flipped */
   for (size_t i = at; i < at + len && i < s.size(); i++) {
      unsigned char old = s[i];
      unsigned char v = fill == 0 ? (unsigned char)rng() : fill == 1 ? 0 : fill == 2 ? 0xFF
                                                                     : old ^ (1 << (rng() % 8));
      if (!block && v == old)
         v = old ^ 0x80;
      s[i] = (char)v;
   }
   return s;
}

/* On-disk spans of the parts of each object that the loader interprets:
 * properties, type, chunk header and the first 256 bytes of the chunk. */
static std::vector<std::pair<size_t, size_t>> structure_spans(const std::string &path)
{
   std::vector<std::pair<size_t, size_t>> spans;
   std::string s = read_stream(path, PASSWORD);
   spans.push_back({ 4, 8 });    /* magic and count, after the pack header */
   for (const object_at &o : objects_of(s))
      spans.push_back({ o.start + 4, std::min(o.end, o.data + 256) - o.start });
   return spans;
}

struct damage_run {
   const char *table;
   std::string file;
   bool structural;   /* only where the loader interprets bytes */
   bool block;
   int n;
};

static void run_damage(const std::vector<damage_run> &runs_in)
{
   static const unsigned seed = 20241224;
   static std::vector<damage_run> runs;
   static std::vector<std::string> files;
   static std::vector<std::vector<std::pair<size_t, size_t>>> spans;
   static int cur;
   runs = runs_in;
   printf("[ figures  ] damage seed %u\n", seed);
   for (cur = 0; cur < (int)runs.size(); cur++) {
      files.push_back(read_file(runs[cur].file));
      spans.push_back(runs[cur].structural ? structure_spans(runs[cur].file)
                                           : std::vector<std::pair<size_t, size_t>>());
   }
   for (cur = 0; cur < (int)runs.size(); cur++) {
      /* one generator per case, so a case is replayed from its number */
      tally t = run_table(runs[cur].table, runs[cur].n,
                          [](int k) {
                             std::mt19937 g(seed + 1000003u * cur + 7919u * k);
                             write_file("moxu_data.dat",
                                        damaged(files[cur], g, spans[cur], runs[cur].block));
                          },
                          [](int) { return EITHER; });
      EXPECT_NO_PROBLEMS(t);
   }
}

TEST(StartUp, SurvivesRandomDamage)
{
   run_damage({
      { "damage-fixture-byte", DATA + "/fixture.dat", false, false, 2000 },
      { "damage-fixture-block", DATA + "/fixture.dat", false, true, 1000 },
      { "damage-fixture-c1-byte", DATA + "/fixture-c1.dat", false, false, 500 },
      { "damage-fixture-c2-byte", DATA + "/fixture-c2.dat", false, false, 500 },
   });
}

/* The demo's own file is 4 MB, mostly sample data whose values nobody
 * checks: its damage goes where the loader reads sizes and counts. */
TEST(StartUp, SurvivesRandomDamageToTheDemosFile)
{
   run_damage({
      { "damage-real-byte", REAL, true, false, 300 },
      { "damage-real-block", REAL, true, true, 100 },
   });
}

/* ---- objects built by hand ---------------------------------------------- */

static std::string be16s(unsigned v)
{
   return std::string{ (char)(v >> 8), (char)v };
}

static std::string le_bytes(long v, int bytes)
{
   std::string s;
   for (int i = 0; i < bytes; i++)
      s += (char)((unsigned long)v >> (8 * i));
   return s;
}

/* Replaces object o's whole entry with an object of `type` holding `content`. */
static void put_object(std::string &s, const object_at &o, int type, const std::string &content)
{
   s.replace(o.start, o.end - o.start, object_bytes(type, content));
}

/* A MIDI object: divisions, then 32 tracks, those not given empty. */
static std::string midi_content(unsigned divisions, const std::vector<std::string> &tracks)
{
   std::string s = be16s(divisions);
   for (int t = 0; t < MIDI_TRACKS; t++) {
      std::string data = t < (int)tracks.size() ? tracks[t] : "";
      s += be32s(data.size()) + data;
   }
   return s;
}

/* Piano, C4 for a beat, end of track. */
static const std::string TUNE("\x00\xC0\x00\x00\x90\x3C\x64\x60\x80\x3C\x00\x00\xFF\x2F\x00", 15);

/* The tune as the last of the 32 tracks, its length one byte more than
 * the chunk holds. */
static std::string midi_overrun(void)
{
   std::vector<std::string> tracks(MIDI_TRACKS - 1);
   tracks.push_back(TUNE);
   std::string m = midi_content(96, tracks);
   put32(m, 2 + 4 * (MIDI_TRACKS - 1), TUNE.size() + 1);
   return m;
}

/* An RLE sprite of depth 8, 16, 24 or -32 drawn from rows of '#' (solid)
 * and '.' (mask), in runs of at most `solid` and `gap` pixels
 * (get_rle_sprite() cuts them at 127 and 128). */
static std::string rle_content(int bits, const std::vector<std::string> &rows, int solid = 127,
                               int gap = 128)
{
   const int word = bits == 8 ? 1 : bits == 16 ? 2 : 4;
   const int pixel = bits == 8 ? 1 : bits == 16 ? 2 : bits == 24 ? 3 : 4;
   const long eol = word == 1 ? 0 : word == 2 ? MASK_COLOR_16 : MASK_COLOR_32;
   std::string runs;
   size_t words = 0;
   for (const std::string &row : rows) {
      for (size_t x = 0; x < row.size();) {
         const char c = row[x];
         size_t n = 0;
         while (x + n < row.size() && row[x + n] == c && (int)n < (c == '#' ? solid : gap))
            n++;
         runs += le_bytes(c == '#' ? (long)n : -(long)n, word);
         words++;
         for (size_t i = 0; c == '#' && i < n; i++) {
            runs += le_bytes(0x41 + (long)i, pixel);
            words++;
         }
         x += n;
      }
      runs += le_bytes(eol, word);
      words++;
   }
   return be16s(bits & 0xFFFF) + be16s(rows[0].size()) + be16s(rows.size()) +
          be32s(words * word) + runs;
}

static const std::vector<std::string> SPRITE_ROWS = {
   "..####" + std::string(138, '#') + std::string(130, '.') + "#",
   std::string(275, '.'),
   "#" + std::string(200, '#') + std::string(74, '.'),
};

/* A font of one range, one glyph w x h for "'", the title's first
 * character; depth 1 (mono) or 8 (colour). */
static std::string one_glyph_font(int depth, unsigned w, unsigned h)
{
   size_t bytes = depth == 1 ? (w + 7) / 8 * h : (size_t)w * h;
   return be16s(0) + be16s(1) + std::string(1, (char)depth) + be32s('\'') + be32s('\'') +
          be16s(w) + be16s(h) + std::string(bytes, '\x5A');
}

/* A sample of `bits` (8 or 16), mono or stereo, `len` frames at `freq` Hz. */
static std::string sample_content(int bits, bool stereo, unsigned freq, unsigned long len)
{
   return be16s(stereo ? -bits & 0xFFFF : bits) + be16s(freq) + be32s(len) +
          std::string(len * (stereo ? 2 : 1) * (bits / 8), '\x60');
}

/* Datafiles that load but are not the demo's, and objects whose insides
 * the loader would trust: built from the demo's datafile by surgery. */
struct surgery {
   std::string what;
   expect want;
   std::function<void(std::string &, const std::vector<object_at> &)> cut;
};

static const int USED[] = { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 14, 15 };

static std::vector<surgery> surgeries(const std::string &plain, const std::vector<object_at> &objects)
{
   std::vector<surgery> list;
   auto drop = [](std::string &s, const std::vector<object_at> &o, int i) {
      s.erase(o[i].start, o[i].end - o[i].start);
      put32(s, 4, be32(s, 4) - 1);
   };
   for (int i : { 0, 11, 15 })
      list.push_back({ "fifteen objects, object " + std::to_string(i) + " dropped", MUST_FAIL,
                       [=](std::string &s, const std::vector<object_at> &o) { drop(s, o, i); } });
   list.push_back({ "no objects", MUST_FAIL, [](std::string &s, const std::vector<object_at> &) {
                       s = s.substr(0, 4) + be32s(0); } });
   list.push_back({ "one object more", MUST_PLAY, [](std::string &s, const std::vector<object_at> &) {
                       s += object_bytes(DAT_DATA, "extra");
                       put32(s, 4, be32(s, 4) + 1); } });
   list.push_back({ "a bitmap at free index 11", MUST_PLAY, [](std::string &s, const std::vector<object_at> &o) {
                       s.replace(o[11].start, o[11].end - o[11].start,
                                 s.substr(o[0].start, o[0].end - o[0].start)); } });

   /* a wrong type at each used index */
   static const int TYPES[] = { DAT_BITMAP, DAT_FONT, DAT_SAMPLE, DAT_PALETTE, DAT_DATA };
   for (int i : USED)
      for (int type : TYPES)
         if ((int)be32(plain, objects[i].type) != type)
            list.push_back({ "type " + tag(type) + " at index " + std::to_string(i), MUST_FAIL,
                             [=](std::string &s, const std::vector<object_at> &o) { put32(s, o[i].type, type); } });

   /* fields inside objects: (index, offset in the chunk, bytes, value) */
   static const struct { const char *what; int index, offset, bytes; unsigned long value; } fields[] = {
      { "bitmap 65535x65535", 0, 2, 4, 0xFFFFFFFF },
      { "bitmap width 0", 0, 2, 2, 0 },
      { "bitmap height 0", 0, 4, 2, 0 },
      { "bitmap one row taller than its data", 5, 4, 2, 171 },
      { "bitmap depth 7", 6, 0, 2, 7 },
      { "bitmap depth 4 (old planar)", 0, 0, 2, 4 },
      { "bitmap depth -16", 7, 0, 2, 0xFFF0 },
      { "bitmap depth 8 over 16-bit data", 0, 0, 2, 8 },
      { "sample length 2^31-1", 4, 4, 4, 0x7FFFFFFF },
      { "sample length 2^32-1", 8, 4, 4, 0xFFFFFFFF },
      { "sample length 0", 9, 4, 4, 0 },
      { "sample 12 bits", 10, 0, 2, 12 },
      { "sample 0 bits", 12, 0, 2, 0 },
      { "sample stereo over mono data", 14, 0, 2, 0xFFF0 },
      { "sample frequency 0", 15, 2, 2, 0 },
      { "font in the old fixed format", 1, 0, 2, 8 },
      { "font in the old proportional format", 2, 0, 2, 0xFFFF },
      { "font with no range", 1, 2, 2, 0 },
      { "font with a second range missing", 2, 2, 2, 2 },
      { "font with 65535 ranges", 1, 2, 2, 0xFFFF },
      { "font range depth 4", 1, 4, 1, 4 },
      { "font range depth 7", 2, 4, 1, 7 },
      { "font range mono over colour glyphs", 1, 4, 1, 1 },
      { "font range first after last", 1, 5, 4, 0x7F },
      { "font range last 2^32-1", 2, 9, 4, 0xFFFFFFFF },
      { "font range first 2^31", 2, 5, 4, 0x80000000 },
      { "font glyph 65535 wide", 1, 13, 2, 0xFFFF },
      { "font glyph height 0", 2, 15, 2, 0 },
      { "palette value 64", 3, 0, 1, 64 },
      { "palette value 255", 3, 1021, 1, 255 },
   };
   for (const auto &f : fields)
      list.push_back({ f.what, MUST_FAIL, [=](std::string &s, const std::vector<object_at> &o) {
                          size_t at = o[f.index].data + f.offset;
                          for (int b = 0; b < f.bytes; b++)
                             s[at + b] = (char)(f.value >> (8 * (f.bytes - 1 - b))); } });

   /* the chunk and property frames */
   list.push_back({ "object count 2^32-1", MUST_FAIL, [](std::string &s, const std::vector<object_at> &) { put32(s, 4, 0xFFFFFFFF); } });
   list.push_back({ "object count 2^31-1", MUST_FAIL, [](std::string &s, const std::vector<object_at> &) { put32(s, 4, 0x7FFFFFFF); } });
   list.push_back({ "object count one more than there are", MUST_FAIL, [](std::string &s, const std::vector<object_at> &) { put32(s, 4, be32(s, 4) + 1); } });
   list.push_back({ "property size 2^31-1", MUST_FAIL, [](std::string &s, const std::vector<object_at> &o) { put32(s, o[3].start + 8, 0x7FFFFFFF); } });
   list.push_back({ "property size 2^32-1", MUST_FAIL, [](std::string &s, const std::vector<object_at> &o) { put32(s, o[0].start + 8, 0xFFFFFFFF); } });
   list.push_back({ "100 properties on one object", MUST_FAIL, [](std::string &s, const std::vector<object_at> &o) {
                       std::string prop = tag(DAT_PROPERTY) + tag(DAT_ID('N','O','T','E')) + be32s(1) + "x";
                       std::string many;
                       for (int i = 0; i < 100; i++) many += prop;
                       s.insert(o[4].start, many); } });
   list.push_back({ "chunk size 2^31-1", MUST_FAIL, [](std::string &s, const std::vector<object_at> &o) { put32(s, o[11].chunk + 4, 0x7FFFFFFF); } });
   list.push_back({ "chunk size -1 (packed)", MUST_FAIL, [](std::string &s, const std::vector<object_at> &o) { put32(s, o[0].chunk + 4, 0xFFFFFFFF); } });
   list.push_back({ "chunk size -2^31", MUST_FAIL, [](std::string &s, const std::vector<object_at> &o) { put32(s, o[5].chunk + 4, 0x80000000); } });
   list.push_back({ "chunk one byte longer than the file", MUST_FAIL, [](std::string &s, const std::vector<object_at> &o) {
                       put32(s, o[15].chunk, be32(s, o[15].chunk) + 1);
                       put32(s, o[15].chunk + 4, be32(s, o[15].chunk + 4) + 1); } });
   list.push_back({ "first glyph 0 wide, its bytes taken out", MUST_FAIL, [](std::string &s, const std::vector<object_at> &o) {
                       size_t glyph = o[2].data + 13;
                       unsigned long w = be32(s, glyph) >> 16, h = be32(s, glyph) & 0xFFFF;
                       int depth = (unsigned char)s[o[2].data + 4];
                       unsigned long bytes = depth == 1 || depth == 255 ? (w + 7) / 8 * h
                                             : w * h * (depth == 0 || depth == 8 ? 1 : 2);
                       s.erase(glyph + 4, bytes);
                       put32(s, glyph, h);
                       put32(s, o[2].chunk, be32(s, o[2].chunk) - bytes);
                       put32(s, o[2].chunk + 4, be32(s, o[2].chunk + 4) - bytes); } });
   list.push_back({ "palette of 768 bytes", MUST_FAIL, [](std::string &s, const std::vector<object_at> &o) {
                       s.erase(o[3].data + 768, 256);
                       put32(s, o[3].chunk, 768);
                       put32(s, o[3].chunk + 4, 768); } });
   list.push_back({ "type DAT_END at index 13", MUST_FAIL, [](std::string &s, const std::vector<object_at> &o) { put32(s, o[13].type, 0xFFFFFFFF); } });
   for (int type : { DAT_MIDI, DAT_RLE_SPRITE, DAT_C_SPRITE, DAT_XC_SPRITE })
      list.push_back({ "the raw object at free index 11 read as " + tag(type), MUST_FAIL,
                       [=](std::string &s, const std::vector<object_at> &o) { put32(s, o[11].type, type); } });

   /* every type the library loads, at the free indices: sound ones play,
    * damaged ones are refused.  (index, type, content, expected) */
   using content = std::function<std::string(const std::string &, const std::vector<object_at> &)>;
   auto fixed = [](const std::string &c) -> content {
      return [=](const std::string &, const std::vector<object_at> &) { return c; };
   };
   /* the hero's bitmap chunk, with `bytes` bytes at `offset` set to v */
   auto hero_with = [](int offset, int bytes, unsigned long v) -> content {
      return [=](const std::string &s, const std::vector<object_at> &o) {
         std::string c = s.substr(o[0].data, o[0].end - o[0].data);
         for (int b = 0; b < bytes; b++)
            c[offset + b] = (char)(v >> (8 * (bytes - 1 - b)));
         return c;
      };
   };
   const content hero = hero_with(0, 0, 0);
   const std::string midi = midi_content(96, { TUNE, TUNE.substr(0, 7) + TUNE.substr(11) });
   const std::string rle16 = rle_content(16, SPRITE_ROWS);
   const std::vector<std::string> wide(4097, std::string(4097, '.'));
   struct free_case {
      const char *what;
      int index, type;
      content make;
      expect want;
   };
   const std::vector<free_case> free_cases = {
      { "a MIDI tune", 11, DAT_MIDI, fixed(midi), MUST_PLAY },
      { "a MIDI with no tracks", 13, DAT_MIDI, fixed(midi_content(1, {})), MUST_PLAY },
      { "a MIDI of 65535 divisions", 11, DAT_MIDI, fixed(midi_content(65535, { TUNE })), MUST_PLAY },
      { "a MIDI of 0 divisions", 11, DAT_MIDI, fixed(midi_content(0, { TUNE })), MUST_FAIL },
      { "a MIDI cut in its track lengths", 11, DAT_MIDI, fixed(midi.substr(0, 2 + 4 * 10)), MUST_FAIL },
      { "a MIDI cut in its last track", 13, DAT_MIDI, fixed(midi.substr(0, midi.size() - 1)), MUST_FAIL },
      { "a MIDI whose last track runs one byte past its chunk", 11, DAT_MIDI, fixed(midi_overrun()),
        MUST_FAIL },
      { "a MIDI track 2^32-1 long", 11, DAT_MIDI,
        fixed(be16s(96) + be32s(0xFFFFFFFF) + std::string(4 * 31, '\0')), MUST_FAIL },
      { "a MIDI with a byte after its last track", 13, DAT_MIDI, fixed(midi + "x"), MUST_FAIL },
      { "an 8-bit RLE sprite", 11, DAT_RLE_SPRITE, fixed(rle_content(8, SPRITE_ROWS)), MUST_PLAY },
      { "a 16-bit RLE sprite", 13, DAT_RLE_SPRITE, fixed(rle16), MUST_PLAY },
      { "a 24-bit RLE sprite", 11, DAT_RLE_SPRITE, fixed(rle_content(24, SPRITE_ROWS)), MUST_PLAY },
      { "an RGBA RLE sprite", 13, DAT_RLE_SPRITE, fixed(rle_content(-32, SPRITE_ROWS)), MUST_PLAY },
      { "a transparent 8-bit RLE sprite 4097x4097", 11, DAT_RLE_SPRITE,
        fixed(rle_content(8, wide)), MUST_FAIL },
      { "an RLE sprite of depth 7", 11, DAT_RLE_SPRITE,
        fixed(be16s(7) + rle16.substr(2)), MUST_FAIL },
      { "an RLE sprite 0 wide", 11, DAT_RLE_SPRITE,
        fixed(rle16.substr(0, 2) + be16s(0) + rle16.substr(4)), MUST_FAIL },
      { "an RLE sprite whose lines are one pixel longer than it", 13, DAT_RLE_SPRITE,
        fixed(rle16.substr(0, 2) + be16s(SPRITE_ROWS[0].size() - 1) + rle16.substr(4)), MUST_FAIL },
      { "an RLE sprite whose lines are one pixel short", 13, DAT_RLE_SPRITE,
        fixed(rle16.substr(0, 2) + be16s(SPRITE_ROWS[0].size() + 1) + rle16.substr(4)), MUST_FAIL },
      { "an RLE sprite one line taller than its runs", 13, DAT_RLE_SPRITE,
        fixed(rle16.substr(0, 4) + be16s(SPRITE_ROWS.size() + 1) + rle16.substr(6)), MUST_FAIL },
      { "an RLE sprite whose runs need one word more than its size", 11, DAT_RLE_SPRITE,
        fixed(rle16.substr(0, 6) + be32s(be32(rle16, 6) - 2) + rle16.substr(10)), MUST_FAIL },
      { "an RLE sprite whose size is one word more than its runs", 11, DAT_RLE_SPRITE,
        fixed(rle16.substr(0, 6) + be32s(be32(rle16, 6) + 2) + rle16.substr(10)), MUST_FAIL },
      { "a 16-bit RLE sprite without its last end of line", 11, DAT_RLE_SPRITE,
        fixed(rle16.substr(0, 6) + be32s(be32(rle16, 6) - 2) + rle16.substr(10, rle16.size() - 12)), MUST_FAIL },
      { "a 16-bit RLE sprite with a solid run of 128", 13, DAT_RLE_SPRITE,
        fixed(rle_content(16, SPRITE_ROWS, 128)), MUST_FAIL },
      { "a 24-bit RLE sprite with a gap of 129", 13, DAT_RLE_SPRITE,
        fixed(rle_content(24, SPRITE_ROWS, 127, 129)), MUST_FAIL },
      /* no pixels: the runs read the same at any depth */
      { "a transparent RLE sprite of depth 7", 11, DAT_RLE_SPRITE,
        fixed(be16s(7) + rle_content(24, { std::string(40, '.') }).substr(2)), MUST_FAIL },
      { "the hero as a compiled sprite", 11, DAT_C_SPRITE, hero, MUST_PLAY },
      { "the hero as a mode-X compiled sprite", 13, DAT_XC_SPRITE, hero, MUST_PLAY },
      { "a compiled sprite of depth 7", 11, DAT_C_SPRITE, hero_with(0, 2, 7), MUST_FAIL },
      { "a compiled sprite one row taller than its pixels", 13, DAT_XC_SPRITE,
        [](const std::string &s, const std::vector<object_at> &o) {
           std::string c = s.substr(o[0].data, o[0].end - o[0].data);
           unsigned h = ((unsigned char)c[4] << 8) | (unsigned char)c[5];
           return c.substr(0, 4) + be16s(h + 1) + c.substr(6); }, MUST_FAIL },
   };
   for (const free_case &c : free_cases)
      list.push_back({ std::string(c.what) + " at free index " + std::to_string(c.index), c.want,
                       [=](std::string &s, const std::vector<object_at> &o) {
                          put_object(s, o[c.index], c.type, c.make(s, o)); } });

   /* the same sound objects at used indices: readable, but not the demo's */
   const std::vector<free_case> used_cases = {
      { "the hero as a compiled sprite", 0, DAT_C_SPRITE, hero, MUST_FAIL },
      { "a mode-X compiled sprite", 5, DAT_XC_SPRITE, hero, MUST_FAIL },
      { "an RLE sprite", 1, DAT_RLE_SPRITE, fixed(rle16), MUST_FAIL },
      { "a MIDI tune", 4, DAT_MIDI, fixed(midi), MUST_FAIL },
   };
   for (const free_case &c : used_cases)
      list.push_back({ std::string(c.what) + " at used index " + std::to_string(c.index), c.want,
                       [=](std::string &s, const std::vector<object_at> &o) {
                          put_object(s, o[c.index], c.type, c.make(s, o)); } });

   /* glyphs the drawer can and cannot take, in the title font */
   static const struct { int depth; unsigned w, h; expect want; } glyphs[] = {
      { 1, 32767, 1, MUST_PLAY }, { 1, 32768, 1, MUST_FAIL }, { 1, 65535, 1, MUST_FAIL },
      { 1, 1, 32767, MUST_PLAY }, { 1, 1, 32768, MUST_FAIL },
      { 8, 32767, 1, MUST_PLAY }, { 8, 32768, 1, MUST_FAIL },
      { 8, 1, 32767, MUST_PLAY }, { 8, 1, 32768, MUST_FAIL },
   };
   for (const auto &g : glyphs)
      list.push_back({ std::string(g.depth == 1 ? "mono" : "colour") + " title font, a glyph " +
                          std::to_string(g.w) + "x" + std::to_string(g.h), g.want,
                       [=](std::string &s, const std::vector<object_at> &o) {
                          put_object(s, o[1], DAT_FONT, one_glyph_font(g.depth, g.w, g.h)); } });

   /* nested datafiles at a free index */
   auto nest = [](const std::string &inner_objects, int count, int levels) {
      std::string body = be32s(count) + inner_objects;
      for (int l = 0; l < levels; l++)
         body = be32s(1) + object_bytes(DAT_FILE, body);
      return object_bytes(DAT_FILE, body);
   };
   list.push_back({ "nested datafile at index 11", MUST_PLAY, [=](std::string &s, const std::vector<object_at> &o) {
                       std::string inner = s.substr(o[13].start, o[13].end - o[13].start) +
                                           s.substr(o[4].start, o[4].end - o[4].start);
                       s.replace(o[11].start, o[11].end - o[11].start, nest(inner, 2, 2)); } });
   list.push_back({ "nested datafile 20 levels deep", MUST_FAIL, [=](std::string &s, const std::vector<object_at> &o) {
                       std::string inner = s.substr(o[13].start, o[13].end - o[13].start);
                       s.replace(o[11].start, o[11].end - o[11].start, nest(inner, 1, 20)); } });
   list.push_back({ "nested datafile holding a bad sample", MUST_FAIL, [=](std::string &s, const std::vector<object_at> &o) {
                       std::string inner = s.substr(o[4].start, o[4].end - o[4].start);
                       put32(inner, o[4].data - o[4].start + 4, 0x7FFFFFFF);
                       s.replace(o[11].start, o[11].end - o[11].start, nest(inner, 1, 0)); } });
   list.push_back({ "nested datafile claiming two objects, holding one", MUST_FAIL, [=](std::string &s, const std::vector<object_at> &o) {
                       std::string inner = s.substr(o[13].start, o[13].end - o[13].start);
                       s.replace(o[11].start, o[11].end - o[11].start, nest(inner, 2, 0)); } });
   return list;
}

static void run_surgeries(const char *table, const std::string &path)
{
   static std::string plain;
   static std::vector<object_at> objects;
   static std::vector<surgery> list;
   plain = read_stream(path, PASSWORD);
   ASSERT_GE(plain.size(), 8u) << path;
   objects = objects_of(plain);
   ASSERT_GE(objects.size(), 16u) << path;
   list = surgeries(plain, objects);
   tally t = run_table(table, list.size(),
                       [](int k) {
                          std::string s = plain;
                          list[k].cut(s, objects);
                          write_stream("moxu_data.dat", s, PASSWORD, 0);
                       },
                       [](int k) { return list[k].want; });
   for (const std::string &p : t.problems) {
      int k = atoi(p.c_str() + p.find(" case ") + 6);
      ADD_FAILURE() << p << " [" << list[k].what << "]";
   }
}

TEST(StartUp, FailsOnDatafilesThatAreNotTheDemos)
{
   run_surgeries("surgery-real", REAL);
   run_surgeries("surgery-fixture", DATA + "/fixture.dat");
}

/* A packed file whose LZSS stream copies, at byte 13 (inside the first
 * property's type), from the 18 window bytes the library leaves unset: the
 * loader then reads heap garbage there, so the check must refuse it.  The
 * same stream with literals only must play, or the hand-made packing is
 * wrong. */
static std::string packed_by_hand(const std::string &plain, bool copy_unset)
{
   std::string lz;
   size_t flags_at = 0;
   int tokens = 8;
   auto token = [&](bool literal, const std::string &bytes) {
      if (tokens == 8) {
         flags_at = lz.size();
         lz += '\0';
         tokens = 0;
      }
      if (literal)
         lz[flags_at] = (char)(lz[flags_at] | (1 << tokens));
      lz += bytes;
      tokens++;
   };
   for (size_t i = 0; i < plain.size(); i++) {
      if (copy_unset && i == 13) {
         token(false, std::string("\xFE\xF0", 2));   /* 3 bytes from 4094 */
         i += 2;
      }
      else {
         token(true, plain.substr(i, 1));
      }
   }
   /* the pack header as the library writes it, then the password stream */
   write_stream("header.tmp", "", PASSWORD, 1);
   std::string file = read_file("header.tmp").substr(0, 4);
   unlink("header.tmp");
   size_t len = strlen(PASSWORD);
   for (size_t i = 0; i < lz.size(); i++)
      file += (char)(lz[i] ^ PASSWORD[(i + 4) % len]);
   return file;
}

TEST(StartUp, FailsOnPackedDataThatReadsTheUnsetWindow)
{
   static std::string plain = read_stream(DATA + "/fixture.dat", PASSWORD);
   ASSERT_EQ(plain.substr(8, 8), "propNAME");
   tally t = run_table("unset-window", 2,
                       [](int k) { write_file("moxu_data.dat", packed_by_hand(plain, k == 1)); },
                       [](int k) { return k == 1 ? MUST_FAIL : MUST_PLAY; });
   EXPECT_NO_PROBLEMS(t);
}

/* Every input that ever crashed a build of the start-up. */
TEST(StartUp, SurvivesKnownCrashers)
{
   static std::vector<std::string> files;
   DIR *dir = opendir(CRASHERS.c_str());
   ASSERT_TRUE(dir) << CRASHERS;
   while (struct dirent *e = readdir(dir))
      if (e->d_name[0] != '.' && strcmp(e->d_name, "README.md") != 0)
         files.push_back(CRASHERS + "/" + e->d_name);
   closedir(dir);
   tally t = run_table("crashers", files.size(),
                       [](int k) { write_file("moxu_data.dat", read_file(files[k])); },
                       [](int) { return EITHER; });
   EXPECT_NO_PROBLEMS(t);
}

#ifdef MOXU_TEST_CAPTURE
/* The whole program, headless, in a folder holding what prepare() put
 * there as moxu_data.dat: its exit status, standard output and error, and
 * its capture log. */
struct program_run {
   int status;
   std::string out, err, log;
};

/* Played: status 0 and the closing line; refused: the datafile failure. */
static void expect_outcome(const program_run &r, bool plays)
{
   if (plays) {
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.out, "Thank you for supporting MOXU!");
   }
   else {
      EXPECT_EQ(r.status, 255);
      EXPECT_EQ(r.out, "");
      EXPECT_NE(r.err.find("Error loading moxu_data.dat"), std::string::npos) << r.err;
   }
}

/* escape_at 0: no Escape, the demo plays to its end. */
static program_run run_program(const std::function<void()> &prepare, int escape_at = 5,
                               bool sound = false)
{
   std::string dir = workdir + "/program";
   mkdir(dir.c_str(), 0755);
   if (chdir(dir.c_str()) != 0)
      abort();
   remove_case_file();
   prepare();
   pid_t pid = fork();
   if (pid == 0) {
      limit_cpu(300);   /* a hang, not a slow machine */
      if (escape_at > 0)
         setenv("MOXU_CAPTURE_ESCAPE_AT", std::to_string(escape_at).c_str(), 1);
      setenv("MOXU_CAPTURE_LOG", "log", 1);
      if (!sound)
         setenv("MOXU_CAPTURE_NOSOUND", "1", 1);
      int out = open("stdout", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int err = open("stderr", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(out, 1);
      dup2(err, 2);
      execl(MOXU_TEST_CAPTURE, "moxu-capture", (char *)NULL);
      _exit(127);
   }
   int status;
   waitpid(pid, &status, 0);
   program_run r;
   r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
   r.out = read_file("stdout");
   r.err = read_file("stderr");
   r.log = read_file("log");
   unlink("log");
   remove_case_file();
   if (chdir(workdir.c_str()) != 0)
      abort();
   return r;
}

/* ./moxu_data.dat: the demo's datafile with objects replaced, each
 * { index, type, content }. */
struct replacement {
   int index, type;
   std::string content;
};

static void write_real_with(std::vector<replacement> changes)
{
   static const std::string plain = read_stream(REAL, PASSWORD);
   static const std::vector<object_at> o = objects_of(plain);
   std::string s = plain;
   std::sort(changes.begin(), changes.end(),
             [](const replacement &a, const replacement &b) { return a.index > b.index; });
   for (const replacement &c : changes)
      put_object(s, o[c.index], c.type, c.content);
   write_stream("moxu_data.dat", s, PASSWORD, 0);
}

/* moxu-capture's mixer runs at 44100 Hz: one step at the sample's own rate
 * F is (F << 8) / 44100 in 24.8 fixed point, so a one-sample loop (256)
 * takes up to this rate, and 65535 Hz needs two samples. */
static const unsigned CAPTURE_MIXER = 44100;
static const unsigned ONE_SAMPLE_EDGE = (257 * CAPTURE_MIXER - 1) / 256;   /* 44272 */

/* rise_spl (index 15), looped by the dialogue scenes */
static replacement rise(int bits, bool stereo, unsigned freq, unsigned long len)
{
   return { 15, DAT_SAMPLE, sample_content(bits, stereo, freq, len) };
}

static const std::string MIDI_TUNE = midi_content(96, { TUNE });

TEST(WholeProgram, PlaysOrTakesTheDatafileFailurePath)
{
   static const std::string real = read_file(REAL);
   static const std::string plain = read_stream(REAL, PASSWORD);
   static const std::vector<object_at> o = objects_of(plain);
   static const struct {
      const char *what;
      bool plays;
      std::function<void()> prepare;
   } cases[] = {
      { "the demo's datafile", true, [] { write_file("moxu_data.dat", real); } },
      { "the demo's datafile, packed whole", true, [] {
           write_file("moxu_data.dat", read_file(DATA + "/real-c2.dat")); } },
      { "no file", false, [] {} },
      { "empty file", false, [] { write_file("moxu_data.dat", ""); } },
      { "directory", false, [] { mkdir("moxu_data.dat", 0755); } },
      { "FIFO with no writer", false, [] { mkfifo("moxu_data.dat", 0644); } },
      { "cut at 3000 bytes", false, [] { write_file("moxu_data.dat", real.substr(0, 3000)); } },
      { "cut 1 byte short", false, [] { write_file("moxu_data.dat", real.substr(0, real.size() - 1)); } },
      { "fifteen objects", false, [] {
           std::string s = plain;
           s.erase(o[15].start, o[15].end - o[15].start);
           put32(s, 4, 15);
           write_stream("moxu_data.dat", s, PASSWORD, 0); } },
      { "a sample at the hero's index", false, [] {
           std::string s = plain;
           put32(s, o[0].type, DAT_SAMPLE);
           write_stream("moxu_data.dat", s, PASSWORD, 0); } },
      { "hero bitmap 65535x65535", false, [] {
           std::string s = plain;
           put32(s, o[0].data + 2, 0xFFFFFFFF);
           write_stream("moxu_data.dat", s, PASSWORD, 0); } },
      { "packed data reading the unset window", false, [] {
           write_file("moxu_data.dat", read_file(CRASHERS + "/lzss-unset-window.dat")); } },
      { "a MIDI tune at index 11", true, [] { write_real_with({ { 11, DAT_MIDI, MIDI_TUNE } }); } },
      { "a MIDI at index 11 cut in its track lengths", false, [] {
           write_real_with({ { 11, DAT_MIDI, MIDI_TUNE.substr(0, 2 + 4 * 10) } }); } },
      { "a MIDI at index 11 whose last track runs past its chunk", false, [] {
           write_real_with({ { 11, DAT_MIDI, midi_overrun() } }); } },
      /* the 8-bit and RGBA ones are converted to the screen's depth */
      { "RLE sprites of 8 bits at index 11 and RGBA at 13", true, [] {
           write_real_with({ { 11, DAT_RLE_SPRITE, rle_content(8, SPRITE_ROWS) },
                             { 13, DAT_RLE_SPRITE, rle_content(-32, SPRITE_ROWS) } }); } },
      { "the hero as compiled sprites at indices 11 and 13", true, [] {
           std::string hero = plain.substr(o[0].data, o[0].end - o[0].data);
           write_real_with({ { 11, DAT_C_SPRITE, hero }, { 13, DAT_XC_SPRITE, hero } }); } },
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.what);
      expect_outcome(run_program(c.prepare), c.plays);
   }
}

/* What the library cannot draw or mix is refused before it is tried: the
 * title's first text drawn in a font of one wide glyph (frame 358 on), and
 * rise_spl looped with the sound on. */
TEST(WholeProgram, RefusesWhatTheLibraryCannotDrawOrMix)
{
   static const struct {
      std::string what;
      bool plays;
      int escape_at;
      bool sound;
      replacement change;
   } cases[] = {
      { "mono title font, a glyph 32767 wide", true, 360, false, { 1, DAT_FONT, one_glyph_font(1, 32767, 1) } },
      { "mono title font, a glyph 32768 wide", false, 360, false, { 1, DAT_FONT, one_glyph_font(1, 32768, 1) } },
      { "mono title font, a glyph 32767 high", true, 360, false, { 1, DAT_FONT, one_glyph_font(1, 1, 32767) } },
      { "colour title font, a glyph 32767 wide", true, 360, false, { 1, DAT_FONT, one_glyph_font(8, 32767, 1) } },
      { "rise a one-sample loop at 65535 Hz", false, 5, true, rise(8, false, 65535, 1) },
      { "rise a two-sample loop at 65535 Hz", true, 5, true, rise(8, false, 65535, 2) },
      { "rise a one-sample loop at " + std::to_string(ONE_SAMPLE_EDGE) + " Hz", true, 5, true,
        rise(16, true, ONE_SAMPLE_EDGE, 1) },
      { "rise a one-sample loop at " + std::to_string(ONE_SAMPLE_EDGE + 1) + " Hz", false, 5, true,
        rise(16, true, ONE_SAMPLE_EDGE + 1, 1) },
      /* no mixer, nothing mixed */
      { "rise a one-sample loop at 65535 Hz, no sound", true, 5, false, rise(8, false, 65535, 1) },
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.what);
      expect_outcome(run_program([&] { write_real_with({ c.change }); }, c.escape_at, c.sound),
                     c.plays);
   }
}

#ifdef MOXU_TEST_VALGRIND_RUN
/* The frame in which scene `scene` takes its first step: the capture log's
 * "scene S F" line of a whole run of the demo's own datafile. */
static int scene_start(int scene)
{
   static const std::string log =
      run_program([] { write_file("moxu_data.dat", read_file(REAL)); }, 0).log;
   const std::string line = "scene " + std::to_string(scene) + " ";
   const size_t at = log.find(line);
   return at == std::string::npos ? -1 : atoi(log.c_str() + at + line.size());
}

/* The shortest loops that are let through, mixed by moxu-capture's mixer
 * under valgrind (valgrind_run.sh) until Escape well into the loop: no read
 * past a sample.  The one refused takes the failure path as cleanly (and,
 * were it let through, would be mixed just as long); the newly accepted
 * kinds are freed. */
TEST(UnderValgrind, MixesTheShortestLoopsAndFreesEveryKind)
{
   /* The first dialogue loops rise_spl from its step 50 for H (100) steps:
    * Escape 34 frames into the loop. */
   const int escape_in_the_loop = scene_start(2) + 50 + 34;
   ASSERT_GT(escape_in_the_loop, 84) << "no scene 2 in the capture log";
   static const struct {
      std::string what;
      int status;
      std::vector<replacement> changes;
   } cases[] = {
      { "rise a two-sample loop at 65535 Hz", 0, { rise(8, false, 65535, 2) } },
      { "rise a 16-bit stereo two-sample loop at 65535 Hz", 0, { rise(16, true, 65535, 2) } },
      { "rise a one-sample loop at " + std::to_string(ONE_SAMPLE_EDGE) + " Hz", 0,
        { rise(8, false, ONE_SAMPLE_EDGE, 1) } },
      { "rise a one-sample loop at 65535 Hz", 255, { rise(8, false, 65535, 1) } },
      { "a MIDI tune at 11, an 8-bit RLE sprite at 13", 0,
        { { 11, DAT_MIDI, MIDI_TUNE }, { 13, DAT_RLE_SPRITE, rle_content(8, SPRITE_ROWS) } } },
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.what);
      remove_case_file();
      write_real_with(c.changes);
      std::string data = workdir + "/moxu_data.dat";
      std::string status = std::to_string(c.status), escape = std::to_string(escape_in_the_loop);
      fflush(stdout);
      pid_t pid = fork();
      if (pid == 0) {
         int log = open("valgrind-run.log", O_WRONLY | O_CREAT | O_TRUNC, 0644);
         dup2(log, 1);
         dup2(log, 2);
         execlp("sh", "sh", MOXU_TEST_VALGRIND_RUN, MOXU_TEST_VALGRIND_SUPP, data.c_str(),
                status.c_str(), escape.c_str(), MOXU_TEST_CAPTURE, (char *)NULL);
         _exit(127);
      }
      int got;
      waitpid(pid, &got, 0);
      EXPECT_TRUE(WIFEXITED(got) && WEXITSTATUS(got) == 0) << read_file("valgrind-run.log");
   }
   unlink("valgrind-run.log");
   remove_case_file();
}
#endif
#endif

int main(int argc, char **argv)
{
   testing::InitGoogleTest(&argc, argv);
   if (!start_library()) {
      fprintf(stderr, "install_allegro failed\n");
      return 1;
   }

   const char *given = getenv("MOXU_ROBUSTNESS_DIR");
   std::string tmpl = std::string(MOXU_TEST_WORK) + "/cases-XXXXXX";
   mkdir(MOXU_TEST_WORK, 0755);
   if (given) {
      workdir = given;
      mkdir(given, 0700);
   }
   else if (mkdtemp(&tmpl[0])) {
      workdir = tmpl;
   }
   if (workdir.empty() || chdir(workdir.c_str()) != 0) {
      perror(workdir.empty() ? tmpl.c_str() : workdir.c_str());
      return 1;
   }
   int result = RUN_ALL_TESTS();
   remove_case_file();
   if (!given) {
      if (chdir(MOXU_TEST_WORK) != 0)
         abort();
      remove_tree(workdir);
   }
   return result;
}
