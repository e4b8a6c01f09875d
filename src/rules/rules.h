/* rules.h - the platform-independent rules of presentation, shared by every
 * backend that shows the demo's frames (the SDL backend, the web's):
 *   fit.cpp   where the picture goes in the window
 *   hold.cpp  which retrace shows which frame (its API is told at its top)
 *   pace.cpp  when a frame is due on a vsync() that may not wait
 * Pure: no SDL, no library, no clock of their own; only the standard
 * library (pace.cpp's wait_for_frame() alone calls the library's vsync()).
 * The demo's pace, FRAME_RATE, is the backend contract's (backend.h).
 */
#ifndef RULES_H
#define RULES_H

#include "backend.h"

/* fit.cpp: the rectangle, in output pixels, that a src_w x src_h picture
 * takes in an out_w x out_h drawable: the largest whole scale that fits,
 * centred (or, with fill_height or when even 1x does not fit, the largest
 * size of the same shape, centred). */
struct fit_rect {
   int x, y, w, h;
};
fit_rect fit_frame(int out_w, int out_h, int src_w, int src_h, int fill_height);

/* hold.cpp: frames at 60 a second on a display whose vertical retrace is the
 * only clock of presentation (the API is told at the top of hold.cpp). */
struct frame_hold {
   double period;          /* retrace period, s: the calibration, then refined */
   int multiple;           /* retraces a frame at a whole multiple of 60 Hz; 0: nearest */
   double last_shown;      /* when the frame before showed; < 0 before the first */
   long long retrace;      /* retraces since frame 0 of the schedule showed */
   long long frame;        /* frames since frame 0 of the schedule */
   int drop;               /* frames after the one shown last that are not shown */
   /* The period is the slope of a least-squares line through (retraces
    * counted, time shown) of every frame so far: */
   double fit_t0;          /* time of the first frame */
   long long fit_x;        /* retraces counted since it */
   long long fit_n;        /* frames in the fit */
   double fit_mean_x, fit_mean_y, fit_sxx, fit_sxy;
};
int hold_multiple(double period);
void hold_begin(frame_hold *hold, double period);
int hold_next(frame_hold *hold, double shown_at);
double vsync_period(const double *times, int count, int reported_rate);

/* pace.cpp: wait_for_frame() is vsync(), plus the wait that vsync() should
 * have made.  pace_frame() is the same on a caller's clock (ns), sleep and
 * vsync, with the display's reported refresh rate (0: unknown);
 * pace_forget() drops the schedule, so the next frame starts a new one. */
typedef long long pace_ns;
void pace_frame(pace_ns (*now)(void), void (*sleep_until)(pace_ns),
                void (*retrace)(void), int rate);
void pace_forget(void);
extern void (*pace_frame_sound)(void);  /* wait_for_frame() calls it once the wait is over: the
                                           frame's sound mixed (frame_sound.cpp's); NULL: none */

#endif
