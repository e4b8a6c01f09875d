/* catchup.cpp - which frames a display slower than 60 Hz shows.
 *
 * The demo is timed in frames for 60 a second, and its sounds start as
 * frames are composed, so on a slower display (a phone's power saving caps
 * animation frames at 30 Hz; some televisions run at 50 Hz) the demo still
 * composes 60 frames a second: frame n of a schedule is due on the retrace
 * nearest n / 60 s after frame 0, retrace round(n * ratio), ratio being the
 * display's rate over 60.  Where two frames fall on one retrace the first
 * is composed, its sounds started, and not shown (at 30 Hz every other
 * frame; at 50 Hz one in six), so pictures and sound keep their 60 frames
 * a second and the finale's music ends with its last picture.
 *
 * A frame that comes more than a retrace after its due one (the machine
 * stalled, or the page was hidden and its animation frames stopped) starts
 * a new schedule from itself: the demo goes on from where it stood instead
 * of dropping the frames it missed.
 *
 * The caller counts the retraces (catchup.retrace) and waits while the
 * count is below catchup_due(); the display at 60 Hz and above takes its
 * holds from hold.cpp, as the desktop does.  Pure: no clock, no library.
 */
#include <cmath>

#include "web.h"

void catchup_begin(frame_catchup *c, double period)
{
   c->ratio = period > 0 ? 1.0 / (period * WEB_FRAME_RATE) : 1.0;
   c->frame = 0;
   c->retrace = 0;
   c->started = 0;
}

long long catchup_due(const frame_catchup *c)
{
   return std::llround((double)c->frame * c->ratio);
}

int catchup_take(frame_catchup *c)
{
   if (!c->started || c->retrace > catchup_due(c) + 1) {
      c->frame = 0;
      c->retrace = 0;
      c->started = 1;
   }
   c->frame++;
   return catchup_due(c) > c->retrace;
}
