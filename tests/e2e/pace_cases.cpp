/* pace_cases.cpp - src/pace.cpp against stand-ins for the library's vsync()
 * and get_refresh_rate(): a vsync() that returns at once (X11), one that is
 * slow now and then (XSync while the server is busy), and ones that wait for
 * a retrace at 60 or 75 Hz.
 *
 * Each case runs in its own process (pace.cpp keeps its schedule in
 * statics), on the real clock.  The checks are the ones a loaded machine
 * cannot break: a late wake-up only ever makes frames later, so "no frame
 * before its slot" holds however busy the machine is, and means over a few
 * dozen frames absorb the odd late frame.  The figures themselves come from
 * bench/pacing.
 */
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "moxu.h"

typedef std::chrono::steady_clock test_clock;

enum VsyncKind { VSYNC_INSTANT, VSYNC_SLOW_SOMETIMES, VSYNC_RETRACE };

static VsyncKind vsync_kind = VSYNC_INSTANT;
static int reported_rate = 0;
static std::chrono::nanoseconds retrace_period(0);
static test_clock::time_point retrace_origin = test_clock::now();
static int vsync_calls = 0;

/* Frames whose XSync-like vsync() is slow, and how slow (ms): round trips
 * of the lengths seen under a busy Xvfb, alone and in bursts of up to four
 * frames in a row.  They stay well under half a 60 Hz period, so that a
 * loaded test machine's late wake-ups cannot stretch them past it. */
static int slow_ms(int call)
{
   static const struct { int from, to, ms; } bursts[] = {
      { 5, 5, 3 }, { 9, 10, 2 }, { 14, 17, 4 }, { 22, 22, 1 }, { 25, 28, 3 },
      { 33, 34, 4 }, { 38, 41, 2 }, { 45, 47, 4 },
   };
   for (const auto &b : bursts)
      if (call >= b.from && call <= b.to)
         return b.ms;
   return 0;
}

extern "C" void vsync(void)
{
   const int call = vsync_calls++;
   if (vsync_kind == VSYNC_SLOW_SOMETIMES && slow_ms(call))
      std::this_thread::sleep_for(std::chrono::milliseconds(slow_ms(call)));
   if (vsync_kind == VSYNC_RETRACE) {
      const auto since = test_clock::now() - retrace_origin;
      const long long n = since / retrace_period + 1;
      std::this_thread::sleep_until(retrace_origin + n * retrace_period);
   }
}

extern "C" int get_refresh_rate(void)
{
   return reported_rate;
}

/* Times (ms since the first) at which the loop was let go, frame by frame. */
static std::vector<double> run_frames(int count)
{
   std::vector<double> t;
   test_clock::time_point first;
   for (int i = 0; i < count; i++) {
      wait_for_frame();
      const test_clock::time_point now = test_clock::now();
      if (i == 0)
         first = now;
      t.push_back(std::chrono::duration<double, std::milli>(now - first).count());
   }
   return t;
}

static double mean_period(const std::vector<double> &t, int from)
{
   return (t.back() - t[from]) / (double)(t.size() - 1 - from);
}

/* Frame n of a schedule of `period_ms` is never let go before n periods
 * after frame 0. */
static void expect_no_frame_early(const std::vector<double> &t, double period_ms)
{
   for (size_t n = 1; n < t.size(); n++)
      EXPECT_GE(t[n], n * period_ms - 0.2) << "frame " << n << " came early";
}

TEST(Pace, InstantVsyncGivesSixtyHertz)
{
   vsync_kind = VSYNC_INSTANT;
   const std::vector<double> t = run_frames(45);
   expect_no_frame_early(t, 1000.0 / 60);
   EXPECT_LT(mean_period(t, 0), 1.2 * 1000.0 / 60);
}

TEST(Pace, InstantVsyncFollowsTheReportedRate)
{
   vsync_kind = VSYNC_INSTANT;
   reported_rate = 50;
   const std::vector<double> t = run_frames(40);
   expect_no_frame_early(t, 20.0);
   EXPECT_LT(mean_period(t, 0), 1.2 * 20.0);
}

/* The fault this guards: a vsync() that took a millisecond or more was taken
 * for a retrace wait, and the frame went out milliseconds after the last. */
TEST(Pace, SlowRoundTripsDoNotLetFramesOutEarly)
{
   vsync_kind = VSYNC_SLOW_SOMETIMES;
   const std::vector<double> t = run_frames(55);
   expect_no_frame_early(t, 1000.0 / 60);
   EXPECT_LT(mean_period(t, 0), 1.2 * 1000.0 / 60);
}

TEST(Pace, WaitingVsyncIsTheClockAtTheReportedRate)
{
   vsync_kind = VSYNC_RETRACE;
   reported_rate = 60;
   retrace_period = std::chrono::nanoseconds(1000000000LL / 60);
   retrace_origin = test_clock::now();
   const std::vector<double> t = run_frames(45);
   EXPECT_NEAR(mean_period(t, 5), 1000.0 / 60, 0.03 * 1000.0 / 60);
}

/* A 75 Hz display whose rate the library does not report: once vsync()
 * proves to wait, the retrace leads and the 60 Hz schedule steps aside. */
TEST(Pace, WaitingVsyncLeadsAtAnUnreportedRate)
{
   vsync_kind = VSYNC_RETRACE;
   reported_rate = 0;
   retrace_period = std::chrono::nanoseconds(1000000000LL / 75);
   retrace_origin = test_clock::now();
   const std::vector<double> t = run_frames(55);
   EXPECT_NEAR(mean_period(t, 10), 1000.0 / 75, 0.03 * 1000.0 / 75);
}
