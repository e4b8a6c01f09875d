/* pace_cases.cpp - the pacer (src/rules/pace.cpp) on simulated time.
 *
 * pace_frame() gets this file's clock, sleep and vsync: the clock is a
 * number, a sleep moves it to the deadline (plus an oversleep of the case's
 * choosing, as a busy machine wakes late), and vsync() either returns at
 * once, takes a few milliseconds now and then (X11's XSync while the server
 * is busy), or waits for the next retrace of a simulated display.  The loop
 * spends a fixed time composing between frames.  So every figure is exact
 * and no load on the machine running the test can change it.
 */
#include <algorithm>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "moxu.h"
#include "rules.h"

namespace {

const pace_ns MS = 1000000;
const pace_ns FRAME = 1000000000LL / 60;        /* what the pacer aims at */
const pace_ns START = 1000000000000LL;          /* the clock when a run starts */

enum VsyncKind { INSTANT, SLOW_SOMETIMES, RETRACE };

struct Sim {
   VsyncKind kind = INSTANT;
   double hz = 60;                 /* the simulated display's real rate */
   pace_ns phase = 0;              /* its first retrace */
   int stop_waiting_at = -1;       /* from this vsync() call on, it returns at once */
   pace_ns oversleep = 0;          /* a sleep wakes this late ... */
   int oversleep_every = 0;        /* ... on every nth sleep (0: every one) */
} sim;

pace_ns sim_now;
int vsync_calls;
int sleeps;

pace_ns retrace_at(long long k)
{
   return sim.phase + llround(k * 1e9 / sim.hz);
}

/* The first retrace after t. */
pace_ns next_retrace(pace_ns t)
{
   long long k = (long long)std::floor((t - sim.phase) * sim.hz / 1e9);
   while (retrace_at(k) <= t)
      k++;
   while (retrace_at(k - 1) > t)
      k--;
   return retrace_at(k);
}

bool on_retrace(pace_ns t)
{
   return next_retrace(t - 1) == t;
}

/* Retraces in (a, b]. */
int retraces_between(pace_ns a, pace_ns b)
{
   int n = 0;
   for (pace_ns t = next_retrace(a); t <= b; t = next_retrace(t))
      n++;
   return n;
}

/* XSync round trips of the lengths seen under a busy X server (ms), alone
 * and in bursts of up to four calls in a row. */
int slow_ms(int call)
{
   static const struct { int from, to, ms; } bursts[] = {
      { 5, 5, 3 }, { 9, 10, 2 }, { 14, 17, 4 }, { 22, 22, 1 }, { 25, 28, 3 },
      { 33, 34, 4 }, { 38, 41, 2 }, { 45, 47, 4 }, { 60, 63, 7 },
   };
   for (const auto &b : bursts)
      if (call >= b.from && call <= b.to)
         return b.ms;
   return 0;
}

pace_ns sim_clock(void)
{
   return sim_now;
}

void sim_sleep_until(pace_ns t)
{
   if (t > sim_now)
      sim_now = t;
   sleeps++;
   if (sim.oversleep_every == 0 || sleeps % sim.oversleep_every == 0)
      sim_now += sim.oversleep;
}

void sim_vsync(void)
{
   const int call = vsync_calls++;
   const VsyncKind kind = sim.stop_waiting_at >= 0 && call >= sim.stop_waiting_at ? INSTANT
                                                                                  : sim.kind;
   if (kind == RETRACE)
      sim_now = next_retrace(sim_now);
   else
      sim_now += 20000 + slow_ms(call) * (kind == SLOW_SOMETIMES ? MS : 0);
}

/* Runs `count` frames of a loop that composes for `compose` ns (and once,
 * at frame `stall_at`, for `stall` ns more); returns when each frame was
 * let go. */
std::vector<pace_ns> run(int count, int rate, pace_ns compose = MS / 2,
                         int stall_at = -1, pace_ns stall = 0)
{
   pace_forget();
   sim_now = START;
   vsync_calls = sleeps = 0;
   std::vector<pace_ns> t;
   for (int i = 0; i < count; i++) {
      pace_frame(sim_clock, sim_sleep_until, sim_vsync, rate);
      t.push_back(sim_now);
      sim_now += compose + (i == stall_at ? stall : 0);
   }
   return t;
}

/* Frame n of a schedule whose frame 0 went at t0. */
pace_ns due(pace_ns t0, int n)
{
   return t0 + n * 1000000000LL / 60;
}

class Pace : public ::testing::Test {
protected:
   void SetUp() override { sim = Sim(); }
};

/* ---------------------------------------------------- vsync() that never waits */

TEST_F(Pace, InstantVsyncLetsEveryFrameGoExactlyWhenDue)
{
   for (int rate : { 0, 50, 60, 75, 144 }) {
      const std::vector<pace_ns> t = run(600, rate);
      for (int n = 1; n < 600; n++)
         ASSERT_EQ(t[n], due(t[0], n)) << "frame " << n << ", reported rate " << rate;
   }
}

/* The fault this guards: a vsync() that took a millisecond or more was taken
 * for a retrace wait, and the frame went out milliseconds after the last. */
TEST_F(Pace, SlowRoundTripsNeverLetAFrameOutEarly)
{
   sim.kind = SLOW_SOMETIMES;
   const std::vector<pace_ns> t = run(80, 0);
   for (int n = 1; n < 80; n++)
      ASSERT_EQ(t[n], due(t[0], n)) << "frame " << n;
}

/* A busy machine wakes the sleeper late: that frame is late by exactly the
 * oversleep, and the next is due on the old schedule (no drift). */
TEST_F(Pace, LateWakeUpsDelayOnlyTheirOwnFrame)
{
   sim.oversleep = 3 * MS;
   sim.oversleep_every = 7;
   const std::vector<pace_ns> t = run(300, 0);
   for (int n = 1; n < 300; n++)
      ASSERT_EQ(t[n], due(t[0], n) + (n % 7 == 0 ? 3 * MS : 0)) << "frame " << n;
}

/* A stall of 100 ms: the frames after it are not rushed out to catch up;
 * a new schedule starts where the stalled frame went. */
TEST_F(Pace, AStallStartsANewScheduleInsteadOfABurst)
{
   const std::vector<pace_ns> t = run(60, 0, MS / 2, 20, 100 * MS);
   EXPECT_EQ(t[21], t[20] + MS / 2 + 100 * MS + 20000);
   for (int n = 22; n < 60; n++)
      ASSERT_EQ(t[n], due(t[21], n - 21)) << "frame " << n;
}

/* ------------------------------------------- vsync() that waits for a retrace */

struct RetraceCase {
   double hz;          /* the display's real rate */
   int reported;       /* what get_refresh_rate() says; 0: nothing */
   int hold;           /* retraces each frame is shown for; 0: the nearest rule */
};

class PaceOnADisplay : public ::testing::TestWithParam<RetraceCase> {
protected:
   void SetUp() override
   {
      sim = Sim();
      sim.kind = RETRACE;
      sim.hz = GetParam().hz;
      sim.phase = START + 3100000;
   }
};

const int LOCKED = 6;   /* frames it may take to trust the retrace */

TEST_P(PaceOnADisplay, ShowsEachFrameOnARetraceAtSixtyFramesASecond)
{
   const RetraceCase c = GetParam();
   const pace_ns period = llround(1e9 / c.hz);
   const int count = 900;
   const std::vector<pace_ns> t = run(count, c.reported);

   const double fps = (count - 1 - LOCKED) * 1e9 / (t[count - 1] - t[LOCKED]);
   const double per_frame = c.hz / 60;   /* retraces a frame, on average */
   for (int n = LOCKED + 1; n < count; n++) {
      ASSERT_TRUE(on_retrace(t[n])) << "frame " << n << " went between retraces";
      const int held = retraces_between(t[n - 1], t[n]);
      if (c.hold)
         ASSERT_EQ(held, c.hold) << "frame " << n;
      else
         ASSERT_TRUE(held == (int)std::floor(per_frame) || held == (int)std::ceil(per_frame))
            << "frame " << n << " held for " << held << " retraces";
   }
   if (c.hold) {
      /* The display's own rate divided by the hold. */
      EXPECT_NEAR(fps, c.hz / c.hold, 0.001);
      return;
   }
   /* The nearest rule: within any second, every frame is within half a
    * retrace of an evenly spaced sixty-a-second schedule (two frames due
    * exactly between retraces may go either way).  Over the whole run the
    * schedule may follow a display a hair off its nominal rate. */
   EXPECT_NEAR(fps, 60.0, 0.1);
   for (int from = LOCKED; from + 60 <= count; from += 60) {
      pace_ns low = 0, high = 0;
      for (int n = from; n < from + 60; n++) {
         const pace_ns off = t[n] - due(t[from], n - from);
         low = std::min(low, off);
         high = std::max(high, off);
      }
      ASSERT_LE(high - low, period + 1000)
         << "frames " << from << ".." << from + 59 << " stray from the retrace nearest their time";
   }
}

INSTANTIATE_TEST_SUITE_P(Rates, PaceOnADisplay, ::testing::Values(
   RetraceCase{ 60.0, 60, 1 },
   RetraceCase{ 59.94, 60, 1 },
   RetraceCase{ 60.02, 60, 1 },
   RetraceCase{ 59.94, 59, 1 },
   RetraceCase{ 120.0, 120, 2 },
   RetraceCase{ 119.88, 120, 2 },
   RetraceCase{ 180.0, 180, 3 },
   RetraceCase{ 240.0, 240, 4 },
   RetraceCase{ 75.0, 75, 0 },
   RetraceCase{ 144.0, 144, 0 },
   RetraceCase{ 143.86, 144, 0 },
   /* Unreported rates: the retrace leads, one frame each. */
   RetraceCase{ 59.94, 0, 1 },
   RetraceCase{ 75.0, 0, 1 }));

/* A vsync() that waited and stops waiting (a window hidden, a compositor
 * turned off): the pacer goes back to sleeping, sixty frames a second. */
TEST_F(Pace, AVsyncThatStopsWaitingFallsBackToTheClock)
{
   sim.kind = RETRACE;
   sim.hz = 144;
   sim.stop_waiting_at = 200;
   const std::vector<pace_ns> t = run(400, 144);
   for (int n = 200; n < 400; n++) {
      ASSERT_GE(t[n] - t[n - 1], FRAME - llround(1e9 / 144) / 2) << "frame " << n << " came early";
      ASSERT_LE(t[n] - t[n - 1], FRAME + llround(1e9 / 144)) << "frame " << n << " came late";
   }
   for (int n = 210; n < 400; n++) {
      ASSERT_GE(t[n] - t[n - 1], FRAME) << "frame " << n;
      ASSERT_LE(t[n] - t[n - 1], FRAME + 1) << "frame " << n;
   }
}

/* ------------------------- the SDL layer's vsync() on a display below 60 Hz */

/* What the SDL driver's vsync() does with a real vsync (display.cpp): a
 * frame the hold rules drop returns at once; any other is presented, the
 * present returning on the retrace it shows on, and held the retraces
 * hold_next() says. */
frame_hold driver_hold;
int driver_drop;
std::vector<pace_ns> driver_shown;

void driver_vsync(void)
{
   vsync_calls++;
   if (driver_drop > 0) {
      driver_drop--;
      sim_now += 20000;
      return;
   }
   sim_now = next_retrace(sim_now);
   driver_shown.push_back(sim_now);
   const int held = hold_next(&driver_hold, sim_now / 1e9);
   driver_drop = driver_hold.drop;
   for (int i = 1; i < held; i++)
      sim_now = next_retrace(sim_now);
}

/* The whole demo, 8,575 frames, on displays of 50, 30 and 24 Hz: it ends
 * 142.9 s after its first frame (8,574 / 60 s), not 171.5 s or 286 s; every
 * frame is composed, each close to its time, and each retrace shows one. */
TEST_F(Pace, TheDemoKeepsItsTimeOnDisplaysBelowSixtyHertz)
{
   for (double hz : { 50.0, 30.0, 24.0 }) {
      sim = Sim();
      sim.kind = RETRACE;
      sim.hz = hz;
      sim.phase = START + 3100000;
      hold_begin(&driver_hold, 1.0 / hz);
      driver_drop = 0;
      driver_shown.clear();
      pace_forget();
      sim_now = START;
      vsync_calls = sleeps = 0;
      std::vector<pace_ns> t;
      for (int i = 0; i < 8575; i++) {
         pace_frame(sim_clock, sim_sleep_until, driver_vsync, 0);
         t.push_back(sim_now);
         sim_now += MS / 2;
      }
      const pace_ns retrace = llround(1e9 / hz);
      EXPECT_NEAR((t[8574] - t[0]) / 1e9, 8574 / 60.0, 2.0 * retrace / 1e9) << hz << " Hz";
      for (int n = 0; n < 8575; n++)
         ASSERT_LE(std::llabs(t[n] - due(t[0], n)), 2 * retrace) << hz << " Hz, frame " << n;
      /* no retrace skipped, none shown twice, once the pacer trusts the
       * retrace: the display's own rate */
      for (size_t i = LOCKED; i < driver_shown.size(); i++)
         ASSERT_LE(std::llabs(driver_shown[i] - driver_shown[i - 1] - retrace), 1)
            << hz << " Hz, present " << i;
      EXPECT_NEAR((double)driver_shown.size(), 8575 * hz / 60, 3) << hz << " Hz";
   }
}

}  // namespace
