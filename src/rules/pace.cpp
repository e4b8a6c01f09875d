/* pace.cpp - sixty frames a second, on whatever the display driver offers.
 *
 * wait_for_frame() is vsync() plus the wait that vsync() should have made.
 * The demo is timed in frames for a 60 Hz display: frame n of a run is due
 * at anchor + n / 60 s, an absolute deadline, so rounding never accumulates
 * into drift.  What happens then depends on what vsync() really does:
 *
 *   it returns at once (X11 among others): sleep until the frame is due.
 *     The wait is a sleep, not a spin.
 *   it waits for the retrace of a display whose rate the library reports:
 *     the frame goes out on the retrace nearest its due time, calling
 *     vsync() again while a later retrace is nearer.  So a 120, 180 or
 *     240 Hz display shows each frame for exactly 2, 3 or 4 retraces, a
 *     75 or 144 Hz one each frame on the nearest retrace, and a display of
 *     about 60 Hz one frame a retrace; when a frame lands on its retrace
 *     within an eighth of a retrace of its due time the schedule re-anchors
 *     there, so a 59.94 Hz display leads instead of drifting against it.
 *   it waits for the retrace at a rate nobody reports: the retrace leads,
 *     one frame a retrace.
 *
 * One slow vsync() does not prove a retrace wait: on X11 it is a round trip
 * to the server (XSync), which now and then takes a few milliseconds while
 * the server is busy, and trusting such a frame would show it milliseconds
 * after the last one.  A frame looks retrace-paced when vsync() took a
 * millisecond or more and the frame comes at least half a retrace (half a
 * frame when the rate is unknown) after the previous one; vsync() is trusted
 * on such a frame when another of the three before it looked so too, and a
 * repeated vsync() that returns at once ends the trust for that frame.
 * A frame more than a frame late (the machine stalled) starts a new
 * schedule from now rather than rushing frames out to catch up.
 *
 * The decisions are pace_frame()'s, on the clock, sleep and vsync its
 * caller passes in, so that they can be checked on simulated time.
 *
 * Once the wait is over the frame is composed and about to be shown: its
 * sound is mixed then, by pace_frame_sound() where the desktop's sound
 * follows the frames (frame_sound.cpp sets it).
 */
#include <chrono>
#include <thread>

#include <allegro.h>

#include "rules.h"

#define SLOW_NS    1000000LL            /* a vsync() this long may have waited */

void (*pace_frame_sound)(void) = NULL;

static pace_ns pace_anchor;             /* when frame 0 of this schedule was let go */
static pace_ns pace_last;               /* when the previous frame was let go */
static long long pace_frames = -1;      /* frames since the anchor; -1 before the first */
static unsigned pace_waits = 0;         /* last four frames, 1 bit each: retrace-paced */

/* Frame 0 of a new schedule is let go at `now`. */
static void restart_schedule(pace_ns now)
{
   pace_anchor = now;
   pace_frames = 0;
   pace_last = now;
}

void pace_forget(void)
{
   pace_frames = -1;
   pace_waits = 0;
}

void pace_frame(pace_ns (*now)(void), void (*sleep_until)(pace_ns),
                void (*retrace)(void), int rate)
{
   const pace_ns before = now();
   retrace();
   pace_ns t = now();
   if (pace_frames < 0) {
      restart_schedule(t);
      return;
   }

   const pace_ns frame = 1000000000LL / FRAME_RATE;
   const pace_ns period = rate > 0 ? 1000000000LL / rate : 0;   /* of a retrace */
   const pace_ns due = pace_anchor + (pace_frames + 1) * 1000000000LL / FRAME_RATE;

   const bool paced = t - before >= SLOW_NS &&
                      t - pace_last >= (period > 0 && period < frame ? period : frame) / 2;
   pace_waits = ((pace_waits << 1) | (paced ? 1u : 0u)) & 15;
   int waits = 0;
   for (unsigned bits = pace_waits; bits; bits >>= 1)
      waits += bits & 1;
   bool trusted = paced && waits >= 2;

   if (trusted && period == 0) {
      restart_schedule(t);
      return;
   }
   /* Hold the frame while a later retrace is nearer its due time. */
   while (trusted && t < due - period / 2) {
      const pace_ns asked = now();
      retrace();
      t = now();
      trusted = t - asked >= SLOW_NS;
   }

   pace_frames++;
   if (t > due + frame) {
      restart_schedule(t);
      return;
   }
   if (trusted) {
      if (t - due <= period / 8 && due - t <= period / 8)
         restart_schedule(t);
      else
         pace_last = t;
      return;
   }
   sleep_until(due);
   pace_last = now();
}

/* The real clock, sleep and vsync(). */
static pace_ns steady_now(void)
{
   return std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::steady_clock::now().time_since_epoch()).count();
}

static void steady_sleep_until(pace_ns t)
{
   std::this_thread::sleep_until(std::chrono::steady_clock::time_point(
      std::chrono::nanoseconds(t)));
}

void wait_for_frame(void)
{
   pace_frame(steady_now, steady_sleep_until, vsync, get_refresh_rate());
   if (pace_frame_sound)
      pace_frame_sound();
}
