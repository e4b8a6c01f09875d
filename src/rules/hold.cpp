/* hold.cpp - which retrace shows which frame.
 *
 * The demo is timed in frames for 60 a second.  With a display's vertical
 * sync the retrace is the only clock of presentation, so each frame shown is
 * held on screen for a whole number of retraces:
 *   - at about a whole multiple of 60 Hz (within 0.5%: 59.94, 60.02,
 *     119.88, 120, 180, 240 Hz) exactly that many retraces a frame, 1, 2, 3
 *     or 4: the demo follows the display, a 59.94 Hz panel playing 0.1%
 *     slower, never showing a frame twice or dropping one;
 *   - at any other rate (75, 144 Hz, ...) frame n is shown on the retrace
 *     nearest to its due time, n / 60 s after frame 0 (at 144 Hz: 2, 3, 2,
 *     3, 2 retraces; at 75 Hz four frames take five retraces);
 *   - below 60 Hz (50, 30, 24 Hz) the same rule keeps the demo's 60 frames
 *     a second: a frame whose successor is due by the same retrace is not
 *     shown at all (the caller still composes it and starts its sounds, in
 *     order), so each retrace shows one frame, the latest due on it (at
 *     50 Hz one frame in six is dropped, at 30 Hz every other one) and the
 *     demo ends on time.
 * A frame that shows more than a frame's time late starts a new schedule
 * from itself rather than rushing the next frames out.  At 60 Hz and above
 * every frame is held at least one retrace; frame counts and order never
 * change.
 *
 * The API, for any driver that has a retrace (the SDL layer's vsync(), a
 * browser's requestAnimationFrame times); times are seconds on any steady
 * clock:
 *   hold_begin(&hold, period)   a new run on a display of that retrace
 *                               period (from vsync_period(), or known);
 *   held = hold_next(&hold, t)  a new frame showed at t (the time its first
 *                               present returned; the same fixed lag on
 *                               every frame changes nothing): keep it for
 *                               `held` retraces, then the hold.drop frames
 *                               after it are not shown (0 at 60 Hz and
 *                               above), and the one after them is the next
 *                               to pass to hold_next();
 *   vsync_period(times, n, rate) whether a run of presents that returned at
 *                               `times` waited for a real retrace, and its
 *                               period; 0 when the presents returned at once
 *                               (no vsync: an X server without one, Xvfb)
 *                               or at no steady cadence;
 *   hold_multiple(period)       the retraces a frame at a whole multiple of
 *                               60 Hz, else 0.
 * Retraces are counted from the times by rounding to the period, so a late
 * wake-up of up to half a period changes nothing, and the period is refined
 * by a least-squares line through the counted retraces and their times, so
 * neither the count nor the due retraces drift from the display.  Pure: no
 * SDL, no library, no clock of its own.
 */
#include <algorithm>
#include <cmath>
#include <vector>

#include "rules.h"

static const double frame_period = 1.0 / FRAME_RATE;

int hold_multiple(double period)
{
   if (period <= 0)
      return 0;
   const double ratio = frame_period / period;
   const int k = (int)std::floor(ratio + 0.5);
   if (k >= 1 && std::fabs(ratio - k) <= 0.005 * k)
      return k;
   return 0;
}

void hold_begin(frame_hold *hold, double period)
{
   hold->period = period;
   hold->multiple = hold_multiple(period);
   hold->last_shown = -1;
   hold->retrace = 0;
   hold->frame = 0;
   hold->drop = 0;
   hold->fit_t0 = 0;
   hold->fit_x = 0;
   hold->fit_n = 0;
   hold->fit_mean_x = hold->fit_mean_y = hold->fit_sxx = hold->fit_sxy = 0;
}

/* The fit takes over from the calibration once it spans this many
 * retraces; its error then shrinks faster than the frame count grows, so
 * the schedule's due retraces stay put. */
#define FIT_MIN_RETRACES 24

static void fit_add(frame_hold *hold, double shown_at)
{
   const double x = (double)hold->fit_x;
   const double y = shown_at - hold->fit_t0;
   hold->fit_n++;
   const double dx = x - hold->fit_mean_x;
   hold->fit_mean_x += dx / (double)hold->fit_n;
   hold->fit_mean_y += (y - hold->fit_mean_y) / (double)hold->fit_n;
   hold->fit_sxx += dx * (x - hold->fit_mean_x);
   hold->fit_sxy += dx * (y - hold->fit_mean_y);
   if (hold->fit_x >= FIT_MIN_RETRACES && hold->fit_sxx > 0)
      hold->period = hold->fit_sxy / hold->fit_sxx;
}

/* The retrace frame f is due on: the nearest to f / 60 s.  A frame within
 * a hundredth of a retrace of halfway between two (at 75 Hz every other
 * frame, at 30 Hz every odd one) takes the later one, whatever the last
 * bits of the period, which is measured, say: otherwise those frames would
 * go one way or the other by the noise of the measurement. */
#define HALFWAY_BIAS 0.01

static long long due_retrace(long long f, double ratio)
{
   return std::llround((double)f * ratio + HALFWAY_BIAS);
}

int hold_next(frame_hold *hold, double shown_at)
{
   if (hold->last_shown < 0) {
      hold->retrace = 0;
      hold->frame = 0;
      hold->fit_t0 = shown_at;
   }
   else {
      long long passed = std::llround((shown_at - hold->last_shown) / hold->period);
      if (passed < 1)
         passed = 1;
      hold->retrace += passed;
      hold->frame += 1 + hold->drop;
      hold->fit_x += passed;
   }
   hold->last_shown = shown_at;
   fit_add(hold, shown_at);

   hold->drop = 0;
   if (hold->multiple)
      return hold->multiple;

   const double ratio = frame_period / hold->period;   /* retraces a frame */
   if ((double)hold->retrace - (double)hold->frame * ratio > ratio) {
      hold->retrace = 0;
      hold->frame = 0;
   }
   const long long next = due_retrace(hold->frame + 1, ratio);
   const long long held = next - hold->retrace < 1 ? 1 : next - hold->retrace;
   /* Slower than 60 Hz: of the frames due by the retrace that ends this
    * hold, only the last is shown. */
   if (ratio < 1) {
      const long long shown_on = hold->retrace + held;
      while (due_retrace(hold->frame + 2 + hold->drop, ratio) <= shown_on)
         hold->drop++;
   }
   return (int)held;
}

/* Presents that wait for the retrace return once a retrace, between 20 and
 * 500 times a second, three in four within 10% of the median interval, and,
 * where the system reports the display's rate, at that rate within 5%.
 * The first two presents are not counted: a free buffer lets them return at
 * once. */
double vsync_period(const double *times, int count, int reported_rate)
{
   std::vector<double> intervals;
   for (int i = 3; i < count; i++)
      intervals.push_back(times[i] - times[i - 1]);
   if (intervals.size() < 4)
      return 0;
   std::vector<double> sorted = intervals;
   std::sort(sorted.begin(), sorted.end());
   const double median = sorted[sorted.size() / 2];
   if (median < 1.0 / 500 || median > 1.0 / 20)
      return 0;
   size_t steady = 0;
   for (double d : intervals)
      if (std::fabs(d - median) <= 0.1 * median)
         steady++;
   if (steady * 4 < intervals.size() * 3)
      return 0;
   if (reported_rate > 0 && std::fabs(1.0 / median - reported_rate) > 0.05 * reported_rate)
      return 0;
   return median;
}
