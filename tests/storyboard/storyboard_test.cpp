/* storyboard_test.cpp - the demo's storyboard, frame by frame, on the real
 * start-up, loop and scenes (moxu-capture with the built datafile).
 *
 * The expectations are a timeline written from the storyboard: each scene's
 * length, what each of its steps draws where, and which samples start or
 * change on which frame.  One full run streams every presented frame through
 * a FIFO (never more than one frame is held) and checks it twice:
 *   - against a frame composed here from the timeline with the library's
 *     drawing calls (whole frame, byte for byte);
 *   - against landmarks that need no drawing code: the hero bitmap where it
 *     must be, bubble outline pixels present or absent, text boxes lit,
 *     black where nothing may be.
 * The log's sample events and scene starts must be exactly the script's.
 * The other runs check
 * the capture's own contract: no sound, Escape at a frame, determinism, the
 * missing datafile.
 *
 * Built with STORYBOARD_CAPTURE, STORYBOARD_DATAFILE and MOXU_DATA_PASSWORD from CMake.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <allegro.h>
#include <gtest/gtest.h>

#ifndef STORYBOARD_CAPTURE
#error "STORYBOARD_CAPTURE must be defined by the build"
#endif
#ifndef STORYBOARD_DATAFILE
#error "STORYBOARD_DATAFILE must be defined by the build"
#endif
#ifndef MOXU_DATA_PASSWORD
#error "MOXU_DATA_PASSWORD must be defined by the build"
#endif

namespace {

const int FRAME_W = 640;
const int FRAME_H = 480;
const size_t FRAME_BYTES = FRAME_W * FRAME_H * 2;
const size_t CHUNK_BYTES = 735 * 2 * 2;
const char *CLOSING_LINE = "Thank you for supporting MOXU!";
const int WHITE = 0xFFFF;

/* ---------------------------------------------------------------- assets */

struct Assets {
   DATAFILE *data = nullptr;
   BITMAP *hero = nullptr, *clock = nullptr, *friends = nullptr, *furniture = nullptr;
   FONT *title_font = nullptr, *text_font = nullptr;
   int w = 0, h = 0;
   int mask = 0;
};

Assets assets;

/* The capture's frames are RGB565; load the pictures in that layout. */
bool load_assets()
{
   if (assets.data)
      return true;
   if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0)
      return false;
   set_color_depth(16);
   _rgb_r_shift_16 = 11;
   _rgb_g_shift_16 = 5;
   _rgb_b_shift_16 = 0;
   packfile_password(MOXU_DATA_PASSWORD);
   assets.data = load_datafile(STORYBOARD_DATAFILE);
   packfile_password(NULL);
   if (!assets.data)
      return false;
   assets.hero = (BITMAP *)assets.data[0].dat;
   assets.title_font = (FONT *)assets.data[1].dat;
   assets.text_font = (FONT *)assets.data[2].dat;
   assets.clock = (BITMAP *)assets.data[5].dat;
   assets.furniture = (BITMAP *)assets.data[6].dat;
   assets.friends = (BITMAP *)assets.data[7].dat;
   assets.w = assets.hero->w;
   assets.h = assets.hero->h;
   assets.mask = bitmap_mask_color(assets.hero);
   /* The demo makes object 3 the palette before drawing; the colour fonts
    * are drawn through it. */
   set_palette((RGB *)assets.data[3].dat);
   return true;
}

int sample_rate(int index)
{
   return ((SAMPLE *)assets.data[index].dat)->freq;
}

/* The rate the library hands the driver for a per-mille frequency. */
int library_hz(int index, int permille)
{
   const int rate = sample_rate(index);
   return permille == 1000 ? rate : rate * permille / 1000;
}

/* -------------------------------------------------------------- timeline */

enum Kind { TITLE, CARD, DIALOGUE, FLYBY, FINALE };

struct Scene {
   Kind kind;
   const char *line1, *line2;              /* card texts */
   BITMAP **picture;                       /* dialogue opponent */
   const char *bubble[4];                  /* dialogue lines */
   int x0, y0, dx, dy;                     /* fly-by */
   int cue_obj, cue_permille;              /* -1: no cue */
   int start = 0;                          /* frame of step 0 */
   int steps = 0;                          /* steps, the hand-over one included */
};

std::vector<Scene> script;
int total_frames = 0;

/* Title state per frame, from the pendulum's rule (angle +10 wrapping at
 * 360, amplitude -1.4 a step in double stored as float, truncated). */
struct TitleStep { int angle, amp, offset; bool text; };
std::vector<TitleStep> title_steps;

int swing_offset(int angle, int amplitude)
{
   const double pi = 3.141592653589793;
   return (int)(float)(std::sin(angle * pi / 180.0) * amplitude);
}

void build_title()
{
   title_steps.clear();
   int angle = 0, text_steps = 0;
   float amp = 500.0f;
   for (;;) {
      angle += 10;
      if (angle > 359)
         angle = 0;
      amp = (float)((double)amp - 1.4);
      TitleStep s;
      s.angle = angle;
      s.amp = (int)amp;
      s.text = s.amp < 0;
      s.offset = s.text ? 0 : swing_offset(angle, s.amp);
      title_steps.push_back(s);
      if (s.text && ++text_steps == 100)
         break;
   }
}

/* The first k from 1 at which the fly-by has left the screen. */
int flyby_end(int x0, int y0, int dx, int dy)
{
   for (int k = 1;; k++) {
      const int x = x0 + k * dx, y = y0 + k * dy;
      if (x < -assets.w || x > 640 || y > 480 || y < -assets.h)
         return k;
   }
}

void build_script()
{
   Scene title = {TITLE, nullptr, nullptr, nullptr, {}, 0, 0, 0, 0, -1, 0};
   auto card = [](const char *a, const char *b, int obj) {
      return Scene{CARD, a, b, nullptr, {}, 0, 0, 0, 0, obj, 1000};
   };
   auto dialogue = [](BITMAP **pic, const char *a, const char *b, const char *c,
                      const char *d) {
      return Scene{DIALOGUE, nullptr, nullptr, pic, {a, b, c, d}, 0, 0, 0, 0, -1, 0};
   };
   auto flyby = [](int x0, int y0, int dx, int dy) {
      return Scene{FLYBY, nullptr, nullptr, nullptr, {}, x0, y0, dx, dy, 9, 800};
   };
   script = {
      title,
      card("part 1", "the clock", 12),
      dialogue(&assets.clock, "I wonder", "if that clock can", "really be good as", "MOXU ?"),
      card("MOXU vs WORLD", "1 - 0", 10),
      flyby(640, 240, -2, 0),
      card("part 2", "friends", 12),
      dialogue(&assets.friends, "Friends", "can never be as", "   flexible as", "MOXU !"),
      card("MOXU vs WORLD", "2 - 0", 10),
      flyby(400, 480, -1, -2),
      card("part 3", "ergonomic furniture", 12),
      dialogue(&assets.furniture, "Ergonomic", "YES! But how'ld", "she work without", "MOXU ?"),
      card("MOXU vs WORLD", "3 - 0", 10),
      Scene{FINALE, nullptr, nullptr, nullptr, {}, 0, 0, 0, 0, 8, 1000},
   };
   build_title();
   int start = 1;
   for (Scene &s : script) {
      s.start = start;
      switch (s.kind) {
      case TITLE: s.steps = (int)title_steps.size(); break;
      case CARD: s.steps = 200; break;
      case DIALOGUE: s.steps = assets.h + 322; break;   /* f = 0 .. H+321 */
      case FLYBY: s.steps = flyby_end(s.x0, s.y0, s.dx, s.dy) + 1; break;
      case FINALE: s.steps = 5001; break;               /* f = 1 .. 5001 */
      }
      /* Consecutive scenes share their hand-over frame. */
      start = s.start + s.steps - 1;
   }
   /* The finale's step 5001 is drawn but never shown. */
   total_frames = script.back().start + 5000 - 1;
}

/* Dialogue hero top after step f has moved it. */
int dialogue_y(int f)
{
   int rise = f - 50;
   if (rise < 0)
      rise = 0;
   if (rise > assets.h - 1)
      rise = assets.h - 1;
   return 480 - rise;
}

/* ------------------------------------------------- composing the expected */

void draw_scene_step(BITMAP *b, const Scene &s, int step)
{
   Assets &a = assets;
   switch (s.kind) {
   case TITLE: {
      const TitleStep &t = title_steps[step];
      if (t.text) {
         textout_centre_ex(b, a.title_font, "'Dunro'", 320, 160, -1, -1);
         textout_centre_ex(b, a.title_font, "Moxu VS World", 320, 230, -1, -1);
      }
      masked_blit(a.hero, b, 0, 0, 320 - a.w / 2 + t.offset, 60, a.w, a.h);
      break;
   }
   case CARD:
      textout_centre_ex(b, a.title_font, s.line1, 320, 160, -1, -1);
      textout_centre_ex(b, a.title_font, s.line2, 320, 230, -1, -1);
      break;
   case DIALOGUE: {
      const int f = step, h = a.h;
      if (f > h + 320)
         break;
      if (f > h + 50 && f < h + 320)
         circle(b, 470, 370, 9, WHITE);
      if (f > h + 80 && f < h + 320)
         circle(b, 450, 340, 10, WHITE);
      if (f > h + 105 && f < h + 320)
         circle(b, 480, 320, 6, WHITE);
      if (f > h + 120 && f < h + 320) {
         ellipse(b, 490, 250, 100, 50, WHITE);
         textout_ex(b, a.text_font, s.bubble[0], 449, 206, -1, -1);
         textout_ex(b, a.text_font, s.bubble[1], 406, 226, -1, -1);
         textout_ex(b, a.text_font, s.bubble[2], 406, 246, -1, -1);
         textout_ex(b, a.text_font, s.bubble[3], 451, 266, -1, -1);
      }
      BITMAP *pic = *s.picture;
      masked_blit(pic, b, 0, 0, 200, 60, pic->w, pic->h);
      masked_blit(a.hero, b, 0, 0, 430, dialogue_y(f), a.w, h);
      break;
   }
   case FLYBY:
      masked_blit(a.hero, b, 0, 0, s.x0 + step * s.dx, s.y0 + step * s.dy, a.w, a.h);
      break;
   case FINALE: {
      const int f = step + 1;
      if (f <= 4599)
         masked_stretch_blit(a.hero, b, 0, 0, a.w, a.h, 0, 0, f, f);
      if (f > 400 && f <= 4599) {
         textout_centre_ex(b, a.title_font, "MOXU", 320, 200, -1, -1);
         textout_centre_ex(b, a.text_font, "is better than the world!", 320, 280, -1, -1);
      }
      if (f > 4600) {
         textout_centre_ex(b, a.title_font, "MOXU", 320, 200, -1, -1);
         textout_centre_ex(b, a.text_font, "stood the test!", 320, 280, -1, -1);
      }
      break;
   }
   }
}

/* Calls f(scene index, step) for each scene that steps in frame g, in the
 * loop's dispatch order. */
void for_each_step(int g, const std::function<void(int, int)> &f)
{
   for (size_t i = 0; i < script.size(); i++) {
      const Scene &s = script[i];
      if (g >= s.start && g < s.start + s.steps)
         f((int)i, g - s.start);
   }
}

void compose(BITMAP *b, int g)
{
   clear_to_color(b, 0);
   for_each_step(g, [&](int i, int step) { draw_scene_step(b, script[i], step); });
}

/* ---------------------------------------------------------- sample script */

struct Event {
   int frame;
   std::string kind;
   int obj, vol, pan, hz, loop;
   bool operator==(const Event &o) const
   {
      return frame == o.frame && kind == o.kind && obj == o.obj && vol == o.vol &&
             pan == o.pan && hz == o.hz && loop == o.loop;
   }
};

std::string describe(const Event &e)
{
   std::ostringstream o;
   if (e.kind == "scene") {
      o << "scene " << e.obj << " starts in frame " << e.frame;
      return o.str();
   }
   o << e.kind << " frame " << e.frame << " obj " << e.obj << " vol " << e.vol << " pan "
     << e.pan << " hz " << e.hz << " loop " << e.loop;
   return o.str();
}

std::vector<Event> expected_events()
{
   std::vector<Event> events;
   for (int g = 1; g <= total_frames; g++) {
      for_each_step(g, [&](int i, int step) {
         const Scene &s = script[i];
         if (step == 0)
            events.push_back({g, "scene", i, 0, 0, 0, 0});
         if (step == 0 && s.cue_obj >= 0)
            events.push_back({g, "play", s.cue_obj, 255, 128,
                              library_hz(s.cue_obj, s.cue_permille), 0});
         switch (s.kind) {
         case TITLE:
            events.push_back({g, "play", 4, 255, 100, library_hz(4, title_steps[step].amp), 0});
            break;
         case DIALOGUE:
            if (step == 50)
               events.push_back({g, "play", 15, 255, 128, library_hz(15, 1000), 1});
            if (step == assets.h + 50)
               events.push_back({g, "adjust", 15, 255, 128, library_hz(15, 1000), 0});
            if (step == assets.h + 120)
               events.push_back({g, "play", 14, 255, 128, library_hz(14, 1000), 0});
            break;
         case FINALE:
            if (step + 1 == 400)
               events.push_back({g, "play", 10, 255, 128, library_hz(10, 1000), 0});
            break;
         default:
            break;
         }
      });
   }
   return events;
}

struct Log {
   std::vector<int> frames;
   std::vector<Event> events;
   std::vector<std::string> bad_lines;
};

Log parse_log(const std::string &text)
{
   Log log;
   std::istringstream in(text);
   std::string line;
   while (std::getline(in, line)) {
      std::istringstream words(line);
      std::string kind;
      words >> kind;
      if (kind == "frame") {
         int n = 0;
         if (words >> n)
            log.frames.push_back(n);
         else
            log.bad_lines.push_back(line);
      } else if (kind == "scene") {
         Event e = { 0, kind, 0, 0, 0, 0, 0 };
         if (words >> e.obj >> e.frame)
            log.events.push_back(e);
         else
            log.bad_lines.push_back(line);
      } else if (kind == "play" || kind == "adjust") {
         Event e;
         int voice = -1;
         e.kind = kind;
         if (words >> e.frame >> e.obj >> e.vol >> e.pan >> e.hz >> e.loop >> voice)
            log.events.push_back(e);
         else
            log.bad_lines.push_back(line);
      } else {
         log.bad_lines.push_back(line);
      }
   }
   return log;
}

/* ------------------------------------------------------- running capture */

/* Word-wise running hash: equality of streams, not security. */
struct StreamHash {
   uint64_t h = 0x9E3779B97F4A7C15ULL;
   void add(const void *data, size_t n)
   {
      const unsigned char *p = (const unsigned char *)data;
      for (; n >= 8; n -= 8, p += 8) {
         uint64_t w;
         memcpy(&w, p, 8);
         h = (h ^ w) * 0x100000001B3ULL;
         h ^= h >> 29;
      }
      for (; n; n--, p++)
         h = (h ^ *p) * 0x100000001B3ULL;
   }
};

struct CaptureRun {
   int status = -1;
   std::string out, err, log;
   int video_frames = 0;
   bool video_torn = false;            /* a partial frame at the end */
   bool overran = false;               /* killed: far more frames than the demo has */
   size_t audio_bytes = 0;
   bool audio_silent = true;
   bool first_chunk_silent = true;
   std::vector<uint64_t> video_hash;   /* after each frame */
   std::vector<uint64_t> audio_hash;   /* after each chunk */
};

using FrameSink = std::function<void(int frame, const uint16_t *pixels)>;

std::string read_file(const std::string &path)
{
   std::ifstream in(path, std::ios::binary);
   std::stringstream s;
   s << in.rdbuf();
   return s.str();
}

bool read_full(int fd, void *buf, size_t n, size_t *got)
{
   char *p = (char *)buf;
   *got = 0;
   while (*got < n) {
      ssize_t r = read(fd, p + *got, n - *got);
      if (r < 0 && errno == EINTR)
         continue;
      if (r <= 0)
         return false;
      *got += (size_t)r;
   }
   return true;
}

/* Runs moxu-capture in a fresh directory (with the datafile unless told
 * otherwise), DISPLAY unset, video and audio through FIFOs; the video
 * reader goes away after hang_up_after frames if that is not 0.  Without
 * streams the capture discards its video and audio (about twice as fast)
 * and only the log tells what was presented. */
CaptureRun run_capture(const std::vector<std::string> &settings, const FrameSink &sink = nullptr,
                       bool with_datafile = true, int hang_up_after = 0, bool streams = true)
{
   CaptureRun run;
   /* In the test's own folder (the build tree), not /tmp: a run that a
    * timeout kills leaves its folder there, with the rest of the build. */
   char cwd[4096];
   if (!getcwd(cwd, sizeof cwd)) {
      ADD_FAILURE() << "getcwd: " << strerror(errno);
      return run;
   }
   std::string dir_template = std::string(cwd) + "/moxu-storyboard-XXXXXX";
   const char *tmp = mkdtemp(&dir_template[0]);
   if (!tmp) {
      ADD_FAILURE() << "mkdtemp: " << strerror(errno);
      return run;
   }
   const std::string dir = tmp;
   const std::string video = dir + "/video", audio = dir + "/audio";
   if (with_datafile && symlink(STORYBOARD_DATAFILE, (dir + "/moxu_data.dat").c_str()) != 0)
      ADD_FAILURE() << "symlink: " << strerror(errno);
   if (streams && (mkfifo(video.c_str(), 0600) != 0 || mkfifo(audio.c_str(), 0600) != 0))
      ADD_FAILURE() << "mkfifo: " << strerror(errno);

   std::vector<std::string> env;
   for (char **e = environ; *e; e++)
      if (strncmp(*e, "DISPLAY=", 8) != 0 && strncmp(*e, "MOXU_CAPTURE_", 13) != 0)
         env.push_back(*e);
   if (streams) {
      env.push_back("MOXU_CAPTURE_VIDEO=" + video);
      env.push_back("MOXU_CAPTURE_AUDIO=" + audio);
   }
   env.push_back("MOXU_CAPTURE_LOG=" + dir + "/log");
   for (const std::string &s : settings)
      env.push_back(s);
   std::vector<char *> envp;
   for (std::string &s : env)
      envp.push_back(&s[0]);
   envp.push_back(nullptr);

   /* The harness holds both ends of each FIFO before the child starts: the
    * read end (opened without blocking, then made blocking) is the readers',
    * and a write end of its own keeps them from seeing end-of-file before the
    * child has opened its side.  Once the child is gone the reaper closes
    * those write ends, so a reader returns from read() however and whenever
    * the child ended, even before it opened anything.  All are close-on-exec:
    * a reader end held by the child would hide a reader that went away. */
   int video_fd = -1, audio_fd = -1, video_keep = -1, audio_keep = -1;
   if (streams) {
      auto open_pair = [](const std::string &fifo, int *rd, int *keep) {
         *rd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
         if (*rd >= 0)
            fcntl(*rd, F_SETFL, fcntl(*rd, F_GETFL) & ~O_NONBLOCK);
         *keep = *rd >= 0 ? open(fifo.c_str(), O_WRONLY | O_CLOEXEC) : -1;
         if (*rd < 0 || *keep < 0)
            ADD_FAILURE() << "open " << fifo << ": " << strerror(errno);
      };
      open_pair(video, &video_fd, &video_keep);
      open_pair(audio, &audio_fd, &audio_keep);
   }

   const pid_t pid = fork();
   if (pid == 0) {
      if (chdir(dir.c_str()) != 0)
         _exit(120);
      int out = open("out", O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int err = open("err", O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int in = open("/dev/null", O_RDONLY);
      if (out < 0 || err < 0 || in < 0)
         _exit(121);
      dup2(in, 0);
      dup2(out, 1);
      dup2(err, 2);
      char *argv[] = {(char *)STORYBOARD_CAPTURE, nullptr};
      execve(STORYBOARD_CAPTURE, argv, envp.data());
      _exit(122);
   }
   if (pid < 0)
      ADD_FAILURE() << "fork: " << strerror(errno);

   std::thread reaper([&] {
      int status = 0;
      if (pid > 0) {
         while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
         }
         run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
      }
      for (int *keep : {&video_keep, &audio_keep})
         if (*keep >= 0) {
            close(*keep);
            *keep = -1;
         }
   });
   std::thread audio_reader([&] {
      const int fd = audio_fd;
      if (fd < 0)
         return;
      fcntl(fd, F_SETPIPE_SZ, 1 << 18);
      std::vector<unsigned char> chunk(CHUNK_BYTES);
      StreamHash hash;
      size_t got = 0;
      for (;;) {
         const bool full = read_full(fd, chunk.data(), CHUNK_BYTES, &got);
         run.audio_bytes += got;
         hash.add(chunk.data(), got);
         bool silent = true;
         for (size_t i = 0; i < got; i++)
            if (chunk[i])
               silent = false;
         if (!silent)
            run.audio_silent = false;
         if (!full)
            break;
         if (run.audio_hash.empty())
            run.first_chunk_silent = silent;
         run.audio_hash.push_back(hash.h);
      }
      close(fd);
   });

   const int fd = video_fd;
   if (fd >= 0) {
      fcntl(fd, F_SETPIPE_SZ, 1 << 20);   /* a frame per wake-up, not a tenth */
      std::vector<uint16_t> frame(FRAME_W * FRAME_H);
      StreamHash hash;
      size_t got = 0;
      while (read_full(fd, frame.data(), FRAME_BYTES, &got)) {
         /* A demo that does not end must fail the test, not hang it. */
         if (run.video_frames >= total_frames + 60) {
            run.overran = true;
            kill(pid, SIGKILL);
            break;
         }
         run.video_frames++;
         hash.add(frame.data(), FRAME_BYTES);
         run.video_hash.push_back(hash.h);
         if (sink)
            sink(run.video_frames, frame.data());
         if (run.video_frames == hang_up_after)
            break;
      }
      run.video_torn = got != 0;
      close(fd);
   }
   audio_reader.join();
   reaper.join();

   run.out = read_file(dir + "/out");
   run.err = read_file(dir + "/err");
   run.log = read_file(dir + "/log");
   for (const char *name : {"out", "err", "log", "video", "audio", "moxu_data.dat"})
      unlink((dir + "/" + name).c_str());
   rmdir(dir.c_str());
   return run;
}

/* ------------------------------------------------------------- landmarks */

struct Frame {
   const uint16_t *px;
   int at(int x, int y) const { return px[y * FRAME_W + x]; }
};

struct Rect {
   int x, y, w, h;
   bool has(int px, int py) const { return px >= x && px < x + w && py >= y && py < y + h; }
};

Rect text_box(FONT *font, const char *s, int x, int y, bool centred)
{
   const int w = text_length(font, s);
   return {centred ? x - w / 2 : x, y, w, text_height(font)};
}

/* Every non-mask hero pixel drawn at (x, y), clipped, is in the frame;
 * returns the number of hero pixels that are on the screen. */
int hero_pixels_at(const Frame &f, int x, int y, std::string *why)
{
   BITMAP *hero = assets.hero;
   int seen = 0;
   for (int j = 0; j < hero->h; j++)
      for (int i = 0; i < hero->w; i++) {
         const int sx = x + i, sy = y + j;
         if (sx < 0 || sy < 0 || sx >= FRAME_W || sy >= FRAME_H)
            continue;
         const int want = getpixel(hero, i, j);
         if (want == assets.mask)
            continue;
         if (f.at(sx, sy) != want) {
            if (why && why->empty()) {
               std::ostringstream o;
               o << "hero pixel (" << i << "," << j << ") at (" << sx << "," << sy
                 << ") is " << f.at(sx, sy) << ", not " << want;
               *why = o.str();
            }
            return -1;
         }
         seen++;
      }
   return seen;
}

bool lit(const Frame &f, const Rect &r)
{
   for (int y = std::max(r.y, 0); y < std::min(r.y + r.h, FRAME_H); y++)
      for (int x = std::max(r.x, 0); x < std::min(r.x + r.w, FRAME_W); x++)
         if (f.at(x, y))
            return true;
   return false;
}

/* Nothing but black outside the given rectangles. */
bool black_outside(const Frame &f, const std::vector<Rect> &allowed, int *bx, int *by)
{
   for (int y = 0; y < FRAME_H; y++)
      for (int x = 0; x < FRAME_W; x++) {
         if (!f.at(x, y))
            continue;
         bool inside = false;
         for (const Rect &r : allowed)
            inside = inside || r.has(x, y);
         if (!inside) {
            *bx = x;
            *by = y;
            return false;
         }
      }
   return true;
}

struct Storyboard {
   CaptureRun run;
   int mismatched_frames = 0;
   std::vector<std::string> mismatches;   /* the first few */
   std::vector<std::string> landmark_failures;
   int landmarks_checked = 0;
};

void landmark(Storyboard &sb, int g, bool ok, const std::string &what)
{
   sb.landmarks_checked++;
   if (!ok)
      sb.landmark_failures.push_back("frame " + std::to_string(g) + ": " + what);
}

std::vector<Rect> card_boxes(const Scene &s)
{
   return {text_box(assets.title_font, s.line1, 320, 160, true),
           text_box(assets.title_font, s.line2, 320, 230, true)};
}

/* The landmarks of frame g, each written from the storyboard's numbers. */
void check_landmarks(Storyboard &sb, int g, const Frame &f)
{
   const int W = assets.w, H = assets.h;
   int bx = 0, by = 0;
   std::string why;
   const Rect hero_title_centre = {320 - W / 2, 60, W, H};
   const std::vector<Rect> title_texts = {
      text_box(assets.title_font, "'Dunro'", 320, 160, true),
      text_box(assets.title_font, "Moxu VS World", 320, 230, true)};

   /* Title: frame 1 is angle 10, amplitude 498, offset 86. */
   if (g == 1) {
      const int x = 320 - W / 2 + 86;
      landmark(sb, g, hero_pixels_at(f, x, 60, &why) > 0, "hero at offset 86: " + why);
      landmark(sb, g, black_outside(f, {{x, 60, W, H}}, &bx, &by), "only the hero is drawn");
   }
   /* Frame 9: angle 90, amplitude 487: the hero is wholly off the right. */
   if (g == 9)
      landmark(sb, g, 320 - W / 2 + 487 >= FRAME_W && black_outside(f, {}, &bx, &by),
               "hero out of sight at offset 487, frame black");
   /* Frame 357: amplitude 0, still swinging: centred, no text yet. */
   if (g == 357) {
      landmark(sb, g, hero_pixels_at(f, 320 - W / 2, 60, &why) > 0, "hero centred: " + why);
      landmark(sb, g, black_outside(f, {hero_title_centre}, &bx, &by), "no title text yet");
   }
   /* Frames 358..457: text phase, hero centred in front of both lines. */
   if (g >= 358 && g <= 457) {
      landmark(sb, g, hero_pixels_at(f, 320 - W / 2, 60, &why) > 0, "hero centred: " + why);
      landmark(sb, g, lit(f, title_texts[0]) && lit(f, title_texts[1]), "both title lines");
      if (g < 457)
         landmark(sb, g, black_outside(f, {hero_title_centre, title_texts[0], title_texts[1]},
                                       &bx, &by),
                  "black outside hero and title lines");
   }
   if (g == 458)
      landmark(sb, g, black_outside(f, card_boxes(script[1]), &bx, &by),
               "title gone once the card runs alone");

   for (size_t i = 0; i < script.size(); i++) {
      const Scene &s = script[i];
      const int step = g - s.start;
      if (step < 0 || step >= s.steps)
         continue;
      switch (s.kind) {
      case CARD: {
         const std::vector<Rect> boxes = card_boxes(s);
         landmark(sb, g, lit(f, boxes[0]) && lit(f, boxes[1]),
                  std::string("card lines ") + s.line1 + " / " + s.line2);
         if (step > 0 && step < s.steps - 1)
            landmark(sb, g, black_outside(f, boxes, &bx, &by), "card: black outside its lines");
         break;
      }
      case DIALOGUE: {
         const int fs = step;
         if (fs > H + 320)
            break;
         /* The outline points of the three dots and of the bubble. */
         const bool dot1 = f.at(470 + 9, 370) == WHITE && f.at(470, 370 - 9) == WHITE;
         const bool dot2 = f.at(450 - 10, 340) == WHITE && f.at(450, 340 - 10) == WHITE;
         const bool dot3 = f.at(480 + 6, 320) == WHITE && f.at(480, 320 - 6) == WHITE;
         const bool oval = f.at(490 - 100, 250) == WHITE && f.at(490 + 100, 250) == WHITE &&
                           f.at(490, 250 - 50) == WHITE;
         const bool want1 = fs >= H + 51 && fs <= H + 319;
         const bool want2 = fs >= H + 81 && fs <= H + 319;
         const bool want3 = fs >= H + 106 && fs <= H + 319;
         const bool want_oval = fs >= H + 121 && fs <= H + 319;
         landmark(sb, g, dot1 == want1, std::string("first dot ") + (want1 ? "shown" : "hidden"));
         landmark(sb, g, dot2 == want2, std::string("second dot ") + (want2 ? "shown" : "hidden"));
         landmark(sb, g, dot3 == want3, std::string("third dot ") + (want3 ? "shown" : "hidden"));
         landmark(sb, g, oval == want_oval,
                  std::string("bubble outline ") + (want_oval ? "shown" : "hidden"));
         const Rect line1 = text_box(assets.text_font, s.bubble[0], 449, 206, false);
         const Rect line4 = text_box(assets.text_font, s.bubble[3], 451, 266, false);
         if (fs == H + 121 || fs == H + 319)
            landmark(sb, g, lit(f, line1) && lit(f, line4), "bubble text lines");
         /* The hero: below the screen until step 50, then one row a step,
          * ending with its bottom row just under the screen. */
         const int y = fs <= 50 ? 480 : (fs < H + 50 ? 480 - (fs - 50) : 481 - H);
         if (fs == 51 || fs == 50 + H / 2 || fs == H + 49 || fs == H + 320) {
            /* One row is out on step 51; that row may be all transparent. */
            why.clear();
            landmark(sb, g, hero_pixels_at(f, 430, y, &why) > (fs == 51 ? -1 : 0),
                     "hero top at y = " + std::to_string(y) + ": " + why);
         }
         /* Until the rise begins the hero is below the screen. */
         if (fs == 50) {
            BITMAP *pic = *s.picture;
            landmark(sb, g, black_outside(f, {{200, 60, pic->w, pic->h}}, &bx, &by),
                     "only the opponent before the rise");
         }
         if (fs == H + 320) {
            BITMAP *pic = *s.picture;
            landmark(sb, g, black_outside(f, {{200, 60, pic->w, pic->h}, {430, 481 - H, W, H}},
                                          &bx, &by),
                     "pictures only on the last drawn step");
         }
         break;
      }
      case FLYBY: {
         const int x = s.x0 + step * s.dx, y = s.y0 + step * s.dy;
         const bool last = step == s.steps - 1;
         /* The hero is on the screen exactly while some of it overlaps. */
         const bool visible = x > -W && x < FRAME_W && y > -H && y < FRAME_H;
         if (visible) {
            why.clear();
            landmark(sb, g, hero_pixels_at(f, x, y, &why) >= 0, "fly-by hero: " + why);
         }
         if (last) {
            /* The ending step: the hero is gone, the next card has begun. */
            const std::vector<Rect> boxes = card_boxes(script[i + 1]);
            landmark(sb, g, !visible && black_outside(f, boxes, &bx, &by),
                     "fly-by over: only the next card's lines");
            if (W == 100 && s.dy == 0)
               landmark(sb, g, step == 371, "scene 4 ends on step 371 with W = 100");
            if (H == 100 && s.dy != 0)
               landmark(sb, g, step == 291, "scene 8 ends on step 291 with H = 100");
         }
         break;
      }
      case FINALE: {
         const int fs = step + 1;
         if (fs <= 400 && step > 0) {
            /* The hero alone, an fs x fs square at the top-left. */
            landmark(sb, g, black_outside(f, {{0, 0, fs, fs}}, &bx, &by),
                     "finale: nothing outside the " + std::to_string(fs) + " square");
            if (fs >= 8)
               landmark(sb, g, lit(f, {0, 0, fs, fs}), "finale: the square is drawn");
         }
         if (fs == 4600)
            landmark(sb, g, black_outside(f, {}, &bx, &by), "finale step 4600 is black");
         if (fs == 4601 || fs == 5000) {
            const std::vector<Rect> boxes = {
               text_box(assets.title_font, "MOXU", 320, 200, true),
               text_box(assets.text_font, "stood the test!", 320, 280, true)};
            landmark(sb, g, lit(f, boxes[0]) && lit(f, boxes[1]) &&
                               black_outside(f, boxes, &bx, &by),
                     "second verdict alone");
         }
         if (fs == 401) {
            const Rect moxu = text_box(assets.title_font, "MOXU", 320, 200, true);
            landmark(sb, g, lit(f, moxu), "first verdict appears on step 401");
         }
         break;
      }
      default:
         break;
      }
   }
}

std::string rgb(int c)
{
   std::ostringstream o;
   o << "0x" << std::hex << c;
   return o.str();
}

/* The one full run with sound that every storyboard test shares. */
const Storyboard &storyboard()
{
   static Storyboard sb;
   static bool done = false;
   if (done)
      return sb;
   done = true;
   BITMAP *expect = create_bitmap_ex(16, FRAME_W, FRAME_H);
   sb.run = run_capture({}, [&](int g, const uint16_t *px) {
      const Frame f = {px};
      if (g <= total_frames) {
         compose(expect, g);
         for (int y = 0; y < FRAME_H; y++) {
            const uint16_t *want = (const uint16_t *)expect->line[y];
            if (memcmp(want, px + y * FRAME_W, FRAME_W * 2) == 0)
               continue;
            int x = 0;
            while (want[x] == px[y * FRAME_W + x])
               x++;
            sb.mismatched_frames++;
            if (sb.mismatches.size() < 12) {
               std::ostringstream o;
               o << "frame " << g << " (";
               for_each_step(g, [&](int i, int step) { o << " scene " << i << " step " << step; });
               o << " ): first difference at (" << x << "," << y << "): "
                 << rgb(px[y * FRAME_W + x]) << ", expected " << rgb(want[x]);
               sb.mismatches.push_back(o.str());
            }
            break;
         }
      }
      check_landmarks(sb, g, f);
   });
   destroy_bitmap(expect);
   return sb;
}

class StoryboardTest : public ::testing::Test {
protected:
   static void SetUpTestSuite()
   {
      ASSERT_TRUE(load_assets()) << "cannot load " << STORYBOARD_DATAFILE;
      build_script();
   }
};

/* ----------------------------------------------------------------- tests */

TEST_F(StoryboardTest, TimelineAgreesWithTheStoryboardsOwnNumbers)
{
   /* The numbers the storyboard states outright, as a check on the table. */
   EXPECT_EQ(title_steps.size(), 457u);
   EXPECT_EQ(title_steps[0].angle, 10);
   EXPECT_EQ(title_steps[0].amp, 498);
   EXPECT_EQ(title_steps[0].offset, 86);
   EXPECT_EQ(title_steps[8].angle, 90);
   EXPECT_EQ(title_steps[8].amp, 487);
   EXPECT_EQ(title_steps[8].offset, 487);
   EXPECT_EQ(title_steps[356].amp, 0);
   EXPECT_FALSE(title_steps[356].text);
   EXPECT_TRUE(title_steps[357].text);
   EXPECT_EQ(title_steps[357].amp, -1);
   EXPECT_EQ(title_steps[456].amp, -139);
   int most = 0, least = 0;
   for (const TitleStep &t : title_steps) {
      most = std::max(most, t.offset);
      least = std::min(least, t.offset);
   }
   EXPECT_EQ(most, 487);
   EXPECT_EQ(least, -462);
   EXPECT_EQ(script[1].start, 457);
   EXPECT_EQ(script[2].start, 457 + 199);
   EXPECT_EQ(script[3].start - script[2].start, assets.h + 321);
   if (assets.w == 100) {
      EXPECT_EQ(script[4].steps, 372);
   }
   if (assets.h == 100) {
      EXPECT_EQ(script[8].steps, 292);
   }
}

TEST_F(StoryboardTest, EveryPresentedFrameIsTheTimelinesFrame)
{
   const Storyboard &sb = storyboard();
   EXPECT_EQ(sb.run.video_frames, total_frames);
   EXPECT_EQ(sb.mismatched_frames, 0) << [&] {
      std::string s;
      for (const std::string &m : sb.mismatches)
         s += m + "\n";
      return s;
   }();
}

TEST_F(StoryboardTest, LandmarksStandWhereTheStoryboardPutsThem)
{
   const Storyboard &sb = storyboard();
   EXPECT_GT(sb.landmarks_checked, 1000);
   std::string s;
   for (size_t i = 0; i < sb.landmark_failures.size() && i < 25; i++)
      s += sb.landmark_failures[i] + "\n";
   EXPECT_TRUE(sb.landmark_failures.empty())
      << sb.landmark_failures.size() << " landmark(s) failed:\n" << s;
}

TEST_F(StoryboardTest, SamplesStartAndChangeOnTheirFrames)
{
   const Storyboard &sb = storyboard();
   const Log log = parse_log(sb.run.log);
   EXPECT_TRUE(log.bad_lines.empty()) << "unreadable log line: " << log.bad_lines[0];
   const std::vector<Event> want = expected_events();
   size_t i = 0;
   while (i < want.size() && i < log.events.size() && want[i] == log.events[i])
      i++;
   EXPECT_EQ(log.events.size(), want.size());
   if (i < want.size() || i < log.events.size())
      ADD_FAILURE() << "events differ from number " << i << ": got "
                    << (i < log.events.size() ? describe(log.events[i]) : "nothing")
                    << ", expected " << (i < want.size() ? describe(want[i]) : "nothing");
}

TEST_F(StoryboardTest, WholeRunPresentsEveryFrameOnceAndEndsCleanly)
{
   const Storyboard &sb = storyboard();
   const Log log = parse_log(sb.run.log);
   EXPECT_EQ(sb.run.status, 0) << sb.run.err;
   EXPECT_EQ(sb.run.out, CLOSING_LINE);
   EXPECT_FALSE(sb.run.video_torn);
   EXPECT_FALSE(sb.run.overran) << "the demo did not end after its last frame";
   ASSERT_EQ((int)log.frames.size(), total_frames);
   for (int i = 0; i < total_frames; i++)
      ASSERT_EQ(log.frames[i], i + 1);
   EXPECT_EQ(sb.run.audio_bytes, (size_t)total_frames * CHUNK_BYTES);
   EXPECT_FALSE(sb.run.audio_silent);
   /* The swing sample starts while frame 1 is composed, so it sounds in
    * chunk 1, not a frame later. */
   EXPECT_FALSE(sb.run.first_chunk_silent);
}

/* The capture's own contract: runs other than the shared one. */

TEST_F(StoryboardTest, WithoutSoundTheSameFramesPlayOverSilence)
{
   const Storyboard &sb = storyboard();
   const CaptureRun quiet = run_capture({"MOXU_CAPTURE_NOSOUND=1"});
   EXPECT_EQ(quiet.status, 0) << quiet.err;
   EXPECT_EQ(quiet.out, CLOSING_LINE);
   EXPECT_EQ(quiet.video_frames, sb.run.video_frames);
   ASSERT_FALSE(quiet.video_hash.empty());
   EXPECT_EQ(quiet.video_hash.back(), sb.run.video_hash.back())
      << "the frames must not depend on the sound device";
   EXPECT_EQ(quiet.audio_bytes, (size_t)quiet.video_frames * CHUNK_BYTES);
   EXPECT_TRUE(quiet.audio_silent);
   const Log log = parse_log(quiet.log);
   EXPECT_EQ((int)log.frames.size(), quiet.video_frames);
   std::vector<Event> sounds, scenes;
   for (const Event &e : log.events)
      (e.kind == "scene" ? scenes : sounds).push_back(e);
   EXPECT_TRUE(sounds.empty()) << "no sound driver, yet " << describe(sounds[0]);
   std::vector<Event> want;
   for (const Event &e : expected_events())
      if (e.kind == "scene")
         want.push_back(e);
   EXPECT_TRUE(scenes == want) << "the scenes start as with sound";
}

/* Escape at pass N: N-1 frames, then the normal end.  Every kind of frame:
 * before the first, one inside each scene, each hand-over frame (the next
 * scene takes its first step in the same pass, and Escape must still stop
 * that pass before it draws), and the finale's last shown frame, all from
 * the timeline.  The first four also stream their frames and sound, which
 * must be the full run's first N-1 (so the runs are deterministic); the
 * others count the presented frames in the log, at half the cost. */
TEST_F(StoryboardTest, EscapeAtPassNShowsExactlyNMinusOneFrames)
{
   const Storyboard &sb = storyboard();
   struct Case {
      std::string what;
      int n;
      bool streams;
   };
   std::vector<Case> cases = {
      {"before the first frame", 1, true},
      {"a title frame", 100, true},
      {"the title's hand-over frame", 457, true},
      {"the finale's last shown frame", total_frames, true},
   };
   for (size_t i = 1; i < script.size(); i++) {
      const Scene &s = script[i];
      const std::string name = "scene " + std::to_string(i);
      cases.push_back({"inside " + name, s.start + s.steps / 2, false});
      if (i > 1)
         cases.push_back({"hand-over from scene " + std::to_string(i - 1) + " to " + name,
                          s.start, false});
   }
   ASSERT_EQ(script[1].start, 457);
   ASSERT_EQ(cases.size(), 2u + 13 + 12);
   for (const Case &c : cases) {
      SCOPED_TRACE(c.what + ", N = " + std::to_string(c.n));
      const CaptureRun r = run_capture({"MOXU_CAPTURE_ESCAPE_AT=" + std::to_string(c.n)},
                                       nullptr, true, 0, c.streams);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, CLOSING_LINE);
      const Log log = parse_log(r.log);
      EXPECT_TRUE(log.bad_lines.empty());
      EXPECT_EQ((int)log.frames.size(), c.n - 1);
      for (size_t k = 0; k < log.frames.size(); k++)
         if (log.frames[k] != (int)k + 1) {
            ADD_FAILURE() << "log's frame " << k + 1 << " reads " << log.frames[k];
            break;
         }
      if (!c.streams)
         continue;
      EXPECT_EQ(r.video_frames, c.n - 1);
      EXPECT_FALSE(r.video_torn);
      EXPECT_EQ(r.audio_bytes, (size_t)(c.n - 1) * CHUNK_BYTES);
      if (c.n > 1 && r.video_frames == c.n - 1 && (int)sb.run.video_hash.size() >= c.n - 1) {
         EXPECT_EQ(r.video_hash.back(), sb.run.video_hash[c.n - 2]) << "video differs";
         EXPECT_EQ(r.audio_hash.back(), sb.run.audio_hash[c.n - 2]) << "audio differs";
      }
   }
}

TEST_F(StoryboardTest, MissingDatafileFailsWithTheMessageOnStderr)
{
   const CaptureRun r = run_capture({}, nullptr, false);
   EXPECT_EQ(r.status, 255);
   EXPECT_EQ(r.err, "Error loading moxu_data.dat");
   EXPECT_EQ(r.out, "");
   EXPECT_EQ(r.video_frames, 0);
   EXPECT_EQ(r.audio_bytes, 0u);
}

TEST_F(StoryboardTest, ReaderThatGoesAwayEndsTheCaptureWithAnError)
{
   const CaptureRun r = run_capture({}, nullptr, true, 3);
   EXPECT_EQ(r.status, 3);
   EXPECT_NE(r.err.find("video"), std::string::npos) << r.err;
   EXPECT_EQ(r.out, "");
}

TEST_F(StoryboardTest, BadEscapeSettingIsRefused)
{
   const CaptureRun r = run_capture({"MOXU_CAPTURE_ESCAPE_AT=soon"});
   EXPECT_EQ(r.status, 3);
   EXPECT_NE(r.err.find("MOXU_CAPTURE_ESCAPE_AT"), std::string::npos) << r.err;
   EXPECT_EQ(r.video_frames, 0);
}

}  // namespace
