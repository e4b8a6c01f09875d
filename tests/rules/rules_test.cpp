/* rules_test.cpp - the shared presentation rules on simulated displays:
 * where the picture goes (fit_frame), whether presents wait for a retrace
 * (vsync_period) and which retrace shows which frame (hold_next).
 *
 * The displays are simulated: retrace i of a display at R Hz comes at
 * i / R s (plus, where a case says so, a late wake-up of the caller), and a
 * frame held h retraces is followed by the next on the h-th retrace after
 * it.  No real clock is read, so the figures are exact on any machine.
 */
#include <algorithm>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "rules.h"

/* ---- fit_frame ---- */

TEST(Fit, WholeFactorsCentredOnBlack)
{
   static const struct {
      int out_w, out_h, fill, x, y, w, h;
   } cases[] = {
      { 640, 480, 0, 0, 0, 640, 480 },          /* 1x, edge to edge */
      { 1024, 768, 0, 192, 144, 640, 480 },     /* 1x with a border */
      { 1920, 1080, 0, 320, 60, 1280, 960 },    /* 2x */
      { 2560, 1440, 0, 320, 0, 1920, 1440 },    /* 3x */
      { 3840, 2160, 0, 640, 120, 2560, 1920 },  /* 4x */
      { 1281, 961, 0, 0, 0, 1280, 960 },        /* the odd pixel right and bottom */
      { 1400, 1000, 0, 60, 20, 1280, 960 },     /* a window of a chosen size */
      { 1920, 1080, 1, 240, 0, 1440, 1080 },    /* fill the height, 4:3 kept */
      { 3840, 2160, 1, 480, 0, 2880, 2160 },
      { 640, 1080, 1, 0, 300, 640, 480 },       /* too narrow: fill the width */
      { 320, 240, 0, 0, 0, 320, 240 },          /* smaller than 1x: the shape kept */
      { 600, 200, 0, 167, 0, 266, 200 },
      { 0, 480, 0, 0, 0, 0, 0 },                /* no drawable */
   };
   for (const auto &c : cases) {
      const fit_rect r = fit_frame(c.out_w, c.out_h, 640, 480, c.fill);
      EXPECT_EQ(r.x, c.x) << c.out_w << "x" << c.out_h << " fill " << c.fill;
      EXPECT_EQ(r.y, c.y) << c.out_w << "x" << c.out_h << " fill " << c.fill;
      EXPECT_EQ(r.w, c.w) << c.out_w << "x" << c.out_h << " fill " << c.fill;
      EXPECT_EQ(r.h, c.h) << c.out_w << "x" << c.out_h << " fill " << c.fill;
   }
}

/* A HiDPI drawable has twice the window's pixels: the factor follows the
 * pixels, so the picture stays pixel-exact. */
TEST(Fit, FactorFollowsTheDrawablesPixels)
{
   const fit_rect points = fit_frame(1280, 960, 640, 480, 0);
   const fit_rect pixels = fit_frame(2560, 1920, 640, 480, 0);
   EXPECT_EQ(points.w, 1280);
   EXPECT_EQ(pixels.w, 2560);
   EXPECT_EQ(pixels.w % 640, 0);
   EXPECT_EQ(pixels.h % 480, 0);
}

/* ---- vsync_period ---- */

/* Times at which `count` presents returned: one per retrace of `rate` Hz
 * (rate 0: at once, 0.05 ms apart), each late by a wake-up of up to
 * `jitter_ms`, repeating pattern. */
static std::vector<double> present_times(double rate, int count, double jitter_ms)
{
   static const double wake[] = { 0.1, 0.7, 0.3, 1.0, 0.0, 0.5, 0.9, 0.2 };
   std::vector<double> t;
   for (int i = 0; i < count; i++) {
      const double base = rate > 0 ? i / rate : i * 0.00005;
      t.push_back(base + wake[i % 8] * jitter_ms / 1000.0);
   }
   return t;
}

TEST(VsyncPeriod, RealRetracesAndNone)
{
   static const struct {
      double rate;        /* 0: presents return at once */
      double jitter_ms;
      int reported;
      double period_ms;   /* expected; 0: no vsync */
   } cases[] = {
      { 60, 0.5, 60, 1000.0 / 60 },
      { 59.94, 0.5, 60, 1000.0 / 59.94 },
      { 144, 0.5, 144, 1000.0 / 144 },
      { 240, 0.3, 0, 1000.0 / 240 },      /* the system does not say its rate */
      { 0, 0.0, 0, 0 },                   /* Xvfb: presents return at once */
      { 0, 0.0, 60, 0 },
      { 75, 0.5, 60, 0 },                 /* not the display's rate: a CPU-bound cadence */
      { 1000, 0.0, 0, 0 },                /* faster than any display */
   };
   for (const auto &c : cases) {
      const std::vector<double> t = present_times(c.rate, 16, c.jitter_ms);
      const double p = vsync_period(t.data(), (int)t.size(), c.reported) * 1000.0;
      if (c.period_ms == 0)
         EXPECT_EQ(p, 0) << c.rate << " Hz";
      else
         EXPECT_NEAR(p, c.period_ms, 0.7) << c.rate << " Hz";
   }
}

TEST(VsyncPeriod, IrregularPresentsAreNoVsync)
{
   /* A software renderer busy for 2 to 9 ms a present. */
   static const double busy_ms[] = { 2, 9, 4, 7, 3, 8, 2.5, 6, 9, 3, 5, 8, 2, 7, 4, 9 };
   std::vector<double> t;
   double now = 0;
   for (double ms : busy_ms) {
      now += ms / 1000.0;
      t.push_back(now);
   }
   EXPECT_EQ(vsync_period(t.data(), (int)t.size(), 0), 0);
   EXPECT_EQ(vsync_period(t.data(), 3, 60), 0);   /* too few to tell */
}

/* ---- hold_next ---- */

/* Plays `frames` frames on a display of `rate` Hz whose retraces the caller
 * sees late by a repeating wake-up of up to `jitter_ms`; the driver was
 * calibrated at `calibrated_rate`.  Returns the hold of each frame and the
 * retrace each frame first showed on (hold 0 and retrace -1: not shown, as
 * hold.drop said).  `stall_at`: that frame's first present misses
 * `stall_retraces` retraces. */
struct played {
   std::vector<int> holds;
   std::vector<long long> shown;
   long long end = 0;      /* the retrace after the last frame's hold */
};

static played play(double rate, int frames, double jitter_ms = 0, double calibrated_rate = 0,
                   int stall_at = -1, int stall_retraces = 0)
{
   static const double wake[] = { 0.0, 0.9, 0.4, 1.0, 0.2, 0.7, 0.1, 0.6, 0.3 };
   frame_hold hold;
   hold_begin(&hold, 1.0 / (calibrated_rate > 0 ? calibrated_rate : rate));
   played p;
   long long retrace = 0;
   int drop = 0;
   for (int n = 0; n < frames; n++) {
      if (drop > 0) {
         drop--;
         p.shown.push_back(-1);
         p.holds.push_back(0);
         continue;
      }
      if (n == stall_at)
         retrace += stall_retraces;
      const double at = retrace / rate + wake[n % 9] * jitter_ms / 1000.0;
      p.shown.push_back(retrace);
      const int h = hold_next(&hold, at);
      p.holds.push_back(h);
      drop = hold.drop;
      retrace += h;
   }
   p.end = retrace;
   return p;
}

TEST(Hold, WholeMultiplesOfSixtyHoldExactly)
{
   static const struct {
      double rate;
      int hold;
   } cases[] = {
      { 60, 1 }, { 59.94, 1 }, { 60.02, 1 }, { 120, 2 }, { 119.88, 2 }, { 180, 3 }, { 240, 4 },
   };
   for (const auto &c : cases) {
      EXPECT_EQ(hold_multiple(1.0 / c.rate), c.hold) << c.rate << " Hz";
      const played p = play(c.rate, 600, 1.0);
      for (int n = 0; n < 600; n++)
         ASSERT_EQ(p.holds[n], c.hold) << c.rate << " Hz, frame " << n;
   }
   EXPECT_EQ(hold_multiple(1.0 / 144), 0);
   EXPECT_EQ(hold_multiple(1.0 / 75), 0);
   EXPECT_EQ(hold_multiple(1.0 / 50), 0);
   EXPECT_EQ(hold_multiple(1.0 / 61), 0);
}

/* At 144 Hz a frame lasts 2.4 retraces: 2, 3, 2, 3, 2 over and over, 12
 * retraces for every 5 frames, each frame on the retrace nearest its due
 * time, with late wake-ups of up to a millisecond. */
TEST(Hold, OneFortyFourHertzShowsEachFrameOnTheNearestRetrace)
{
   static const int pattern[] = { 2, 3, 2, 3, 2 };
   const played p = play(144, 6000, 1.0);
   for (int n = 0; n < 6000; n++) {
      ASSERT_EQ(p.holds[n], pattern[n % 5]) << "frame " << n;
      ASSERT_LE(std::fabs(p.shown[n] / 144.0 - n / 60.0), 0.5 / 144 + 1e-9) << "frame " << n;
   }
   EXPECT_EQ(p.shown[5999] + p.holds[5999], 14400);
}

/* A calibration 0.3% off (sixteen presents are a short look) is corrected
 * by the frames' own retraces: the demo keeps 60 frames a second to the
 * retrace, and after its first second every frame is on its nearest one. */
TEST(Hold, ACalibrationOffByThreeTenthsOfAPercentIsCorrected)
{
   for (double calibrated : { 143.57, 144.43 }) {
      const played p = play(144, 6000, 1.0, calibrated);
      for (int n = 0; n < 6000; n++) {
         ASSERT_TRUE(p.holds[n] == 2 || p.holds[n] == 3) << "frame " << n;
         if (n >= 60) {
            ASSERT_LE(std::fabs(p.shown[n] / 144.0 - n / 60.0), 0.5 / 144 + 1e-9)
               << "frame " << n << ", calibrated at " << calibrated;
         }
      }
      EXPECT_NEAR((double)(p.shown[5999] + p.holds[5999]), 14400, 1) << calibrated;
   }
}

/* At 75 Hz four frames take five retraces: one frame of each four is held
 * twice, never two in a row, and each frame is on its nearest retrace. */
TEST(Hold, SeventyFiveHertzHoldsOneFrameInFourTwice)
{
   const played p = play(75, 2400, 1.0);
   for (int n = 0; n < 2400; n += 4) {
      int twice = 0;
      for (int i = n; i < n + 4; i++) {
         ASSERT_TRUE(p.holds[i] == 1 || p.holds[i] == 2) << "frame " << i;
         twice += p.holds[i] == 2;
      }
      ASSERT_EQ(twice, 1) << "frames " << n << ".." << n + 3;
   }
   for (int n = 0; n < 2400; n++)
      ASSERT_LE(std::fabs(p.shown[n] / 75.0 - n / 60.0), 0.5 / 75 + 1e-9) << "frame " << n;
   EXPECT_EQ(p.shown[2399] + p.holds[2399], 3000);
}

/* 59.94 Hz is a 60 Hz display: one frame a retrace, so the whole demo takes
 * its 8,575 retraces, 0.1% longer than at 60 Hz. */
TEST(Hold, At5994HzEveryFrameIsShownOnce)
{
   const played p = play(59.94, 8575, 1.0);
   EXPECT_EQ(p.shown[8574] + p.holds[8574], 8575);
}

/* A present that misses retraces (the machine stalled) does not make the
 * next frames rush: a frame shown less than a frame late is caught up by
 * shorter holds, one more than a frame late starts a new schedule. */
TEST(Hold, AStallIsCaughtUpOrRestartsTheSchedule)
{
   /* 144 Hz, frame 100 one retrace late: frame 101 is back on time. */
   const played late = play(144, 200, 0, 0, 100, 1);
   const played on_time = play(144, 200);
   EXPECT_EQ(late.shown[100], on_time.shown[100] + 1);
   EXPECT_EQ(late.shown[101], on_time.shown[101]);
   EXPECT_EQ(late.holds[100], on_time.holds[100] - 1);

   /* 144 Hz, frame 100 ten retraces late (4 frames): every later frame is
    * held as from a new start at frame 100, none shorter than 2. */
   const played stalled = play(144, 200, 0, 0, 100, 10);
   static const int pattern[] = { 2, 3, 2, 3, 2 };
   for (int n = 100; n < 200; n++)
      ASSERT_EQ(stalled.holds[n], pattern[(n - 100) % 5]) << "frame " << n;

   /* At 120 Hz the display leads: a stall moves nothing after it. */
   const played multiple = play(120, 200, 0, 0, 100, 7);
   for (int n = 0; n < 200; n++)
      ASSERT_EQ(multiple.holds[n], 2);
}

/* Below 60 Hz the demo keeps its 60 frames a second: each retrace shows one
 * frame, the latest due on it, and the frames whose successor is due by the
 * same retrace are composed but not shown.  The whole demo (8,575 frames)
 * so ends after its 142.9 s, not 171.5 s at 50 Hz or 286 s at 30. */
TEST(Hold, SlowDisplaysKeepTheDemosTime)
{
   static const struct {
      double rate;
      int longest_drop;   /* most frames dropped in a row */
   } cases[] = {
      { 50, 1 }, { 30, 1 }, { 24, 2 }, { 59.5, 1 }, { 49.95, 1 },
   };
   for (const auto &c : cases) {
      for (double jitter : { 0.0, 1.0 }) {
         const played p = play(c.rate, 8575, jitter);
         int shown = 0, run = 0, longest = 0;
         long long last = -1;
         for (int n = 0; n < 8575; n++) {
            if (p.holds[n] == 0) {
               longest = std::max(longest, ++run);
               continue;
            }
            run = 0;
            shown++;
            /* one retrace each, one after the other, each frame on the
             * retrace nearest its due time (a hundredth of a retrace from
             * halfway counts as halfway, and takes the later one) */
            ASSERT_EQ(p.holds[n], 1) << c.rate << " Hz, frame " << n;
            ASSERT_EQ(p.shown[n], last + 1) << c.rate << " Hz, frame " << n;
            ASSERT_LE(std::fabs(p.shown[n] / c.rate - n / 60.0), 0.51 / c.rate + 1e-9)
               << c.rate << " Hz, frame " << n;
            last = p.shown[n];
            /* a frame is dropped only for a successor due by the next
             * retrace (its nearest retrace, ties either way) */
            if (n + 1 < 8575 && p.holds[n + 1] == 0) {
               ASSERT_LE((n + 2) / 60.0, (p.shown[n] + 1.51) / c.rate + 1e-9)
                  << c.rate << " Hz, jitter " << jitter << ", frame " << n;
            }
         }
         EXPECT_EQ(longest, c.longest_drop) << c.rate << " Hz";
         EXPECT_NEAR(shown, 8575.0 * c.rate / 60, 2) << c.rate << " Hz";
         /* the last frame's retrace ends the demo 142.9 s after the first */
         EXPECT_NEAR(p.end / c.rate, 8575 / 60.0, 1.0 / c.rate) << c.rate << " Hz";
         EXPECT_GE(p.holds[8574] + (p.holds[8573] > 0), 1) << c.rate << " Hz";
      }
   }
}

/* At 60 Hz and above nothing is ever dropped. */
TEST(Hold, NothingIsDroppedAtSixtyHertzAndAbove)
{
   for (double rate : { 59.94, 60.0, 75.0, 144.0, 240.0 }) {
      const played p = play(rate, 2000, 1.0);
      for (int n = 0; n < 2000; n++)
         ASSERT_GE(p.holds[n], 1) << rate << " Hz, frame " << n;
   }
}
