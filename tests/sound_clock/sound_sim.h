/* sound_sim.h - the whole demo's sound on a simulated display and device,
 * through the sound clock (src/rules/sound_clock.h) and the hold rules
 * (hold.cpp), for the tests and the benchmark.
 *
 * The display: retrace i at i / rate s.  The program presents as the SDL
 * backend's vsync() does: a frame shows on the retrace after the last one
 * held, hold_next() says how many retraces it is held and how many frames
 * after it are composed but not shown; a shown frame's chunk is handed over
 * when its present returns, a dropped frame's when its vsync() returns at
 * once (right after the hold before it).  Each present returns off its
 * retrace by a jitter of up to +-jitter_ms (a fixed pseudo-random series).
 * A stall stands the program still for its seconds after a frame's chunk
 * is handed; the next present comes on the first retrace after it.
 *
 * The device: takes `block` frames at a time, at 44100 Hz times (1 + ppm
 * / 1e6) of the simulated clock, its first take at `phase` s.  A frame
 * taken at t is heard at t plus its place in the take (the device's own
 * latency beyond that is a constant, left out).
 *
 * Everything is on the simulated clock: exact on any machine.
 */
#ifndef SOUND_SIM_H
#define SOUND_SIM_H

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "rules.h"
#include "sound_clock.h"

#define SIM_DEMO_FRAMES 8575
#define SIM_RING_FRAMES 16384

/* The consumers the clock serves: SDL's audio callback (its default
 * 256-frame takes, and 512, the level counted to the frame from the last
 * take's time), a worklet (128-frame quanta, the level its queue's alone)
 * and the Windows backend's WASAPI render thread (a 10 ms period a take;
 * what the device's buffer holds besides is its own latency). */
struct sim_consumer {
   const char *name;
   int block;
   bool coarse;
};
static const sim_consumer sim_consumers[] = {
   { "SDL's audio callback, 256-frame takes", 256, false },
   { "a worklet, 128-frame quanta, the level its queue's", 128, true },
   { "SDL's audio callback, 512-frame takes", 512, false },
   { "a WASAPI render thread, 441-frame periods", 441, false },
};

/* The table of the whole demo's runs: displays (0: no vsync, the pacer
 * keeping 60 a second: Xvfb, the surface path) by device clocks (ppm off
 * 44100 Hz), for each consumer. */
static const double sim_displays[] = { 59.94, 59.95, 60.00, 60.02, 60.05, 59.75, 119.88, 143.9,
                                       75, 50, 30, 0 };
static const double sim_devices[] = { 0, -500, 500 };

struct sim_stall {
   int after;              /* frame whose chunk was handed last before it */
   double seconds;
};

struct sim_setup {
   double display_hz;      /* 0: no vsync, the pacer keeps 60 a second (Xvfb) */
   double jitter_ms = 2.0;
   double ppm = 0;
   int block = 256;
   int frames = SIM_DEMO_FRAMES;
   std::vector<sim_stall> stalls;
   double phase = 0.0037;  /* the device's first take */
   bool coarse = false;    /* the level is the ring's alone, as a worklet reports it */
   double take_late_ms = 0; /* each take runs up to this late (an audio thread's wake-up) */
   double stuck_at = -1;   /* the device takes nothing from then ... */
   double stuck_for = 0;   /* ... for this long (a sound server stopped) */
   unsigned seed = 1;
};

struct sim_chunk {
   int made = 0;           /* frames the feed put, silence first included */
   int padded = 0;         /* of them silence */
   bool faded = false;     /* the chunk fades in (a resume) */
   int spliced = 0;        /* input frames spliced out of its start */
   int dropped = 0;        /* output frames a cut dropped */
   double handed;          /* when its frame showed (or, dropped, its vsync returned) */
   long long at = -1;      /* its first sample's frame in the queue's stream; -1: cut */
   double heard = -1;      /* when that frame played; -1: never */
   int queued;             /* the level it was handed at */
   double ratio;
};

struct sim_pause {
   double from;            /* the fade-out's last frame played */
   long long last;         /* the queue's frame it ended at (exclusive) */
   double to = -1;         /* when the ring played again */
   double first_heard_after = -1;
};

struct sim_run {
   std::vector<sim_chunk> chunks;
   std::vector<sim_pause> pauses;
   std::vector<short> stream;  /* every frame the producer put, in order */
   long long taken = 0;        /* frames the device took from the queue */
   double target_s;            /* the queue's own latency */
   double base;
   long long cuts = 0;
   std::vector<double> cut_times;
   long long least_left = 1 << 30; /* the fewest frames a playing take left, from 1 s on */
};

/* One row of the table. */
static inline sim_setup sim_row(double display_hz, double ppm, const sim_consumer &k)
{
   sim_setup s;
   s.display_hz = display_hz;
   s.ppm = ppm;
   s.block = k.block;
   s.coarse = k.coarse;
   s.seed = (unsigned)(display_hz * 100) + (unsigned)(ppm + 1000);
   return s;
}

/* The chunk's content: a ramp through the input frames' index, eight steps
 * a frame, L = 8i mod 65536 - 32768, R the same half a period on, so a
 * frame's place in the input (to an eighth of a frame: the resampler's
 * rounding) can be read back from whichever channel is far from its wrap. */
#define SIM_RAMP_STEP 8

static inline void sim_ramp_chunk(long long n, short *chunk)
{
   for (int i = 0; i < MIX_FRAMES; i++) {
      const long long f = n * MIX_FRAMES + i;
      chunk[2 * i] = (short)(((f * SIM_RAMP_STEP) & 65535) - 32768);
      chunk[2 * i + 1] = (short)(((f * SIM_RAMP_STEP + 32768) & 65535) - 32768);
   }
}

/* The input frame (with its fraction) an output frame was made from, read
 * back from the ramp near `expected`, from the channel whose wrap is
 * farther from there (interpolation across a wrap makes nonsense). */
static inline double sim_ramp_place(const short *frame, double expected)
{
   const double period = 65536.0 / SIM_RAMP_STEP;
   const double phase = std::fmod(expected, period) / period;   /* L wraps at 0, R at 1/2 */
   const int ch = phase > 0.25 && phase < 0.75 ? 0 : 1;
   const double mod = (frame[ch] + 32768.0) / SIM_RAMP_STEP - (ch ? period / 2 : 0);
   return mod + std::round((expected - mod) / period) * period;
}

static inline double sim_jitter(unsigned *state, double ms)
{
   *state = *state * 1664525u + 1013904223u;
   return ((double)(*state >> 8) / 16777216.0 * 2.0 - 1.0) * ms / 1000.0;
}

static inline sim_run sim_play(const sim_setup &s)
{
   sim_run run;
   static short storage[2 * SIM_RING_FRAMES];
   static sound_ring ring;
   sound_ring_init(&ring, storage, SIM_RING_FRAMES, MIX_RATE);
   sound_clock clock;
   sound_clock_begin(&clock, MIX_RATE, s.block);
   run.target_s = (double)sound_clock_target(&clock) / MIX_RATE;
   run.base = clock.base;

   const double period = s.display_hz > 0 ? 1.0 / s.display_hz : 1.0 / FRAME_RATE;
   const double device_rate = MIX_RATE * (1.0 + s.ppm / 1e6);
   frame_hold hold;
   hold_begin(&hold, period);
   unsigned noise = s.seed, late = s.seed * 7 + 3;

   /* The handing times, from the display's rules, or, with no display
    * rate, from the pacer's: frame n due n / 60 s after the schedule's
    * first, a frame late by a frame or more starting a new schedule. */
   std::vector<double> handed;
   if (s.display_hz <= 0) {
      double anchor = 0;
      long long k = 0;
      size_t stall = 0;
      for (int n = 0; n < s.frames; n++, k++) {
         double t = anchor + (double)k / FRAME_RATE;
         if (stall < s.stalls.size() && s.stalls[stall].after == n - 1) {
            const double late = handed.back() + s.stalls[stall++].seconds;
            if (late > t) {
               t = late;
               if (late >= anchor + (double)(k + 1) / FRAME_RATE) {
                  anchor = late;
                  k = 0;
               }
            }
         }
         handed.push_back(t + sim_jitter(&noise, s.jitter_ms));
      }
   }
   else {
      long long next_retrace = 1;
      int drop = 0;
      double last_return = 0;
      size_t stall = 0;
      for (int n = 0; n < s.frames; n++) {
         double ready = last_return;
         if (stall < s.stalls.size() && s.stalls[stall].after == n - 1) {
            ready += s.stalls[stall].seconds;
            stall++;
            const long long first = (long long)std::floor(ready / period) + 1;
            if (first > next_retrace)
               next_retrace = first;
         }
         if (drop > 0) {
            drop--;
            handed.push_back(ready);
            last_return = ready;
            continue;
         }
         const double retrace = next_retrace * period;
         const double shown = retrace + sim_jitter(&noise, s.jitter_ms);
         handed.push_back(shown);
         const int held = hold_next(&hold, retrace);
         drop = hold.drop;
         next_retrace += held;
         last_return = (next_retrace - 1) * period + (held > 1 ? sim_jitter(&noise, s.jitter_ms) : 0);
         if (last_return < shown)
            last_return = shown;
      }
   }

   short chunk[2 * MIX_FRAMES];
   std::vector<short> out(2 * SOUND_CLOCK_OUT_MAX(&clock));
   std::vector<short> played(2 * (size_t)s.block);
   long long take_no = 0;
   size_t n = 0;
   size_t next_heard = 0;     /* the first chunk not yet heard */
   bool playing = false;
   for (;;) {
      const double take_at = s.phase + (double)take_no * s.block / device_rate;
      const bool done = n >= handed.size();
      if (done && ring.read.load() >= ring.written.load() && ring.state == SOUND_RING_PAUSED)
         break;
      if (!done && handed[n] <= take_at) {
         const double t = handed[n];
         const int queued = s.coarse ? (int)(ring.written.load() - ring.read.load())
                                     : sound_ring_queued(&ring, t);
         sim_ramp_chunk((long long)n, chunk);
         const long long before = ring.written.load();
         const int made = sound_clock_feed(&clock, chunk, queued, out.data());
         if (made > SOUND_CLOCK_OUT_MAX(&clock))
            abort();   /* out overrun */
         sim_chunk c;
         c.handed = t;
         c.queued = queued;
         c.ratio = clock.ratio;
         c.made = made;
         c.padded = clock.padded;
         c.faded = made > 0 && clock.padded > 0 && n > 0;
         c.spliced = clock.spliced;
         c.dropped = clock.dropped;
         if (made > 0) {
            c.at = before + clock.chunk_at;
            if (clock.resumed)
               sound_ring_break(&ring);
            sound_ring_put(&ring, out.data(), made);
            run.stream.insert(run.stream.end(), out.begin(), out.begin() + 2 * made);
         }
         else {
            run.cuts++;
            run.cut_times.push_back(t);
         }
         run.chunks.push_back(c);
         n++;
         continue;
      }
      if (s.stuck_at >= 0 && take_at >= s.stuck_at && take_at < s.stuck_at + s.stuck_for) {
         take_no++;
         continue;
      }
      const long long from = ring.read.load();
      const long long held = ring.written.load() - from;
      if (ring.state == SOUND_RING_PLAYING && take_at >= 1.0 && !done &&
          held - s.block < run.least_left)
         run.least_left = held - s.block;
      const int k = sound_ring_take(&ring, played.data(), s.block,
                                    take_at + (sim_jitter(&late, s.take_late_ms) + s.take_late_ms / 1000) / 2);
      for (; next_heard < run.chunks.size(); next_heard++) {
         sim_chunk &c = run.chunks[next_heard];
         if (c.at < 0)
            continue;
         if (c.at >= from + k)
            break;
         c.heard = take_at + (double)(c.at - from) / device_rate;
      }
      if (playing && ring.state != SOUND_RING_PLAYING && ring.state != SOUND_RING_FADING) {
         sim_pause p;
         p.from = take_at + (double)k / device_rate;
         p.last = from + k;
         run.pauses.push_back(p);
      }
      if (!playing && ring.state == SOUND_RING_PLAYING && !run.pauses.empty() &&
          run.pauses.back().to < 0)
         run.pauses.back().to = take_at;
      playing = ring.state != SOUND_RING_PAUSED;
      run.taken += k;
      take_no++;
      if (take_no > 100000000)
         break;
   }
   return run;
}

/* How far the frames put stray from a continuous resampling of the chunks
 * in order (each frame's place in the input, read back from the ramp, beside
 * where the ratios of the feeds, the cuts and the splices put it), in input
 * frames; the silence before a resumed chunk, its fade-in and a splice's
 * crossfade are left out.  A frame dropped or repeated anywhere else shows
 * as a whole frame or more. */
static inline double sim_stray(const sim_run &run)
{
   double expected = 0, worst = 0;
   size_t frame = 0;
   for (const sim_chunk &c : run.chunks) {
      if (c.made == 0) {
         expected += c.dropped / c.ratio;   /* a cut: the chunk went by unheard */
         continue;
      }
      for (int i = 0; i < c.made; i++, frame++) {
         if (i < c.padded)
            continue;
         const bool crossing = c.spliced > 0 && i < SOUND_CLOCK_FADE;
         if (!(c.faded && i < c.padded + SOUND_CLOCK_FADE) && !crossing) {
            const double place = sim_ramp_place(&run.stream[2 * frame], expected);
            if (std::fabs(place - expected) > worst)
               worst = std::fabs(place - expected);
         }
         expected += 1.0 / c.ratio;
         if (c.spliced > 0 && i == SOUND_CLOCK_FADE - 1)
            expected += c.spliced;
      }
   }
   return worst;
}

/* The figures of a run, from `settle` s on. */
struct sim_figures {
   int gaps = 0;               /* pauses that no stall explains */
   int cuts = 0;               /* chunks dropped, and chunks with a stretch spliced out */
   double offset_min = 1e9, offset_max = -1e9;  /* heard - handed - the queue's latency, s */
   double ratio_min = 1e9, ratio_max = -1e9;     /* of the base */
   double ratio_step = 0;      /* the largest change from one chunk to the next, of the base */
   double last_offset = 0;     /* the last chunk's */
   int unheard = 0;            /* chunks never heard */
};

static inline sim_figures sim_measure(const sim_run &run, double settle)
{
   sim_figures f;
   const double end = run.chunks.empty() ? 0 : run.chunks.back().handed;
   for (const sim_pause &p : run.pauses)
      if (p.from >= settle && p.from < end)
         f.gaps++;
   for (double t : run.cut_times)
      if (t >= settle)
         f.cuts++;
   for (const sim_chunk &c : run.chunks)
      if (c.spliced > 0 && c.handed >= settle)
         f.cuts++;
   for (size_t i = 1; i < run.chunks.size(); i++)
      if (run.chunks[i].handed >= settle) {
         const double step = std::fabs(run.chunks[i].ratio - run.chunks[i - 1].ratio) / run.base;
         if (step > f.ratio_step)
            f.ratio_step = step;
      }
   for (const sim_chunk &c : run.chunks) {
      if (c.heard < 0) {
         f.unheard++;
         continue;
      }
      const double ratio = c.ratio / run.base;
      if (c.handed >= settle && c.spliced == 0) {
         const double off = c.heard - c.handed - run.target_s;
         if (off < f.offset_min)
            f.offset_min = off;
         if (off > f.offset_max)
            f.offset_max = off;
         if (ratio < f.ratio_min)
            f.ratio_min = ratio;
         if (ratio > f.ratio_max)
            f.ratio_max = ratio;
      }
   }
   if (!run.chunks.empty() && run.chunks.back().heard >= 0)
      f.last_offset = run.chunks.back().heard - run.chunks.back().handed - run.target_s;
   return f;
}

#endif
