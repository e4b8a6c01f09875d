/* pace.cpp - one frame per display refresh.
 *
 * wait_for_frame() is vsync() plus the wait that vsync() should have made.
 * Some drivers (X11 among them) return from vsync() at once; a loop paced by
 * it alone would run at thousands of frames a second.  When vsync() is not
 * waiting for the retrace, sleep until an absolute per-frame deadline
 * instead: frame n of a run is due at anchor + n / rate, so rounding never
 * accumulates into drift, and the wait is a sleep, not a spin.  When vsync()
 * really waits, the retrace is the clock and nothing is added.  The rate is
 * the library's refresh rate when it reports one, else 60 Hz.
 *
 * One slow vsync() does not prove a retrace wait: on X11 it is a round trip
 * to the server (XSync), which now and then takes a few milliseconds while
 * the server is busy, and trusting such a frame would show it milliseconds
 * after the last one.  A frame looks retrace-paced when vsync() took a
 * millisecond or more and the frame comes at least half a period after the
 * previous one (no display refreshes faster than 120 Hz), and vsync() is
 * trusted on such a frame when another of the three before it looked so too
 * (never on a frame whose vsync() returned at once): a driver that waits
 * for the retrace does so on nearly every frame once it leads, and on at
 * least two of four while the 60 Hz schedule still leads it at a rate the
 * library did not report (75 Hz, say).
 */
#include <chrono>
#include <thread>

#include "moxu.h"

typedef std::chrono::steady_clock pace_clock;

static pace_clock::time_point pace_anchor;   /* when frame 0 of this run was due */
static pace_clock::time_point pace_last;     /* when the previous frame was let go */
static long long pace_frames = -1;           /* frames since the anchor; -1 before the first */
static unsigned pace_waits = 0;              /* last four frames, 1 bit each: retrace-paced */

/* Frame 0 of a new schedule is let go now. */
static void restart_schedule(pace_clock::time_point now)
{
   pace_anchor = now;
   pace_frames = 0;
   pace_last = now;
}

void wait_for_frame(void)
{
   const pace_clock::time_point before = pace_clock::now();
   vsync();
   const pace_clock::time_point now = pace_clock::now();

   int rate = get_refresh_rate();
   if (rate <= 0)
      rate = 60;
   const std::chrono::nanoseconds period(1000000000LL / rate);

   const bool paced = now - before >= std::chrono::milliseconds(1) &&
                      pace_frames >= 0 && now - pace_last >= period / 2;
   pace_waits = ((pace_waits << 1) | (paced ? 1u : 0u)) & 15;
   int waits = 0;
   for (unsigned bits = pace_waits; bits; bits >>= 1)
      waits += bits & 1;

   /* A real retrace wait re-anchors the schedule at the retrace. */
   if ((paced && waits >= 2) || pace_frames < 0) {
      restart_schedule(now);
      return;
   }

   pace_frames++;
   const pace_clock::time_point due =
      pace_anchor + std::chrono::nanoseconds(pace_frames * 1000000000LL / rate);

   if (now > due + period) {
      /* More than a frame late (the machine stalled): start a new schedule
       * from now rather than rushing frames out to catch up. */
      restart_schedule(now);
      return;
   }
   std::this_thread::sleep_until(due);
   pace_last = pace_clock::now();
}
