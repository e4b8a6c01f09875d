/* display.cpp - the browser graphics driver: a 640x480 16-bit screen in
 * memory, shown on the page's canvas, and the retraces of the page's
 * animation frames (requestAnimationFrame).
 *
 * The screen: the memory screen of src/rules/memory_screen.h, in RGB565,
 * as moxu-capture's.  blit() from a memory bitmap to the screen is the
 * frame's end: the
 * frame goes to the page, which paints it into the canvas at fit_frame()'s
 * rectangle of the canvas's device pixels (src/rules/fit.cpp, the
 * desktop's rule: the largest whole factor, centred on black,
 * nearest-neighbour), and the library's mix of that frame goes to the
 * sound driver (the capture's order: chunk k right after frame k).
 *
 * Time.  The page's animation frames are the retraces.  Their period is
 * measured from the ones the page saw before the start (vsync_period(),
 * src/rules/hold.cpp); where those kept no steady cadence, on twelve
 * more before the first frame, and taken for 60 Hz only where even those
 * keep none.  Then
 * web_wait_frame(), from wait_for_frame() before each frame's blit, sleeps
 * (Asyncify: the page runs on) until the retrace that shows the frame:
 *   - the desktop's holds (hold_next()): one retrace a frame at 60 Hz, two
 *     at 120 Hz, the nearest retrace at 144 Hz; below 60 Hz every frame is
 *     composed and mixed, and the frames hold_next() drops (a frame whose
 *     successor is due on the same retrace) wait for that retrace and are
 *     not shown, so their sounds start when they are due.
 * Animation frames stop while the page is hidden, and so does the demo; a
 * frame that comes a frame or more late starts a new schedule, so the demo
 * goes on where it stood, without a burst.  vsync() adds one to
 * retrace_count once a frame, as moxu-capture's does (the library's voice
 * allocator ages voices by it), and takes the page's keys.
 */
#include <cmath>

#include "rules.h"
#include "web.h"
#include <allegro/internal/aintern.h>
#include "memory_screen.h"

#define CALIBRATION_MAX 32
#define CALIBRATION_RUN 12

static double retrace_period;          /* s, measured before the start */
static frame_hold hold;
static int held = 0;                   /* retraces the frame on show still gets */
static int dropping = 0;               /* frames below 60 Hz composed but not shown */
static int started = 0;                /* a frame has been shown */
static double last_retrace;            /* time of the latest retrace, s */
static int show_next = 1;              /* the frame blitted next is shown */
static int frames_blitted = 0;         /* frames the demo presented, from 1 */
static long long retraces_seen = 0;    /* animation frames slept on */

/* One animation frame; the retraces it stands for, by its time. */
static long long next_retrace(void)
{
   const double t = web_retrace();
   retraces_seen++;
   long long passed = 1;
   if (started && retrace_period > 0) {
      passed = std::llround((t - last_retrace) / retrace_period);
      if (passed < 1)
         passed = 1;
   }
   last_retrace = t;
   return passed;
}

static void use_period(double period)
{
   retrace_period = period;
   hold_begin(&hold, period);
}

/* The rate from the animation frames the page saw before the start; 0
 * where they kept no steady cadence (the page was busy loading). */
static void calibrate(void)
{
   double times[CALIBRATION_MAX];
   const int n = web_retrace_times(times, CALIBRATION_MAX);
   retrace_period = vsync_period(times, n, 0);
   held = 0;
   dropping = 0;
   started = 0;
   show_next = 1;
   frames_blitted = 0;
   retraces_seen = 0;
   if (retrace_period > 0)
      use_period(retrace_period);
}

/* No rate yet: a few animation frames are timed before the first frame
 * (a display taken for 60 Hz at 120 Hz would play the demo twice as fast);
 * one that still keeps no cadence is taken for 60 Hz. */
static void calibrate_now(void)
{
   double times[CALIBRATION_RUN];
   for (int i = 0; i < CALIBRATION_RUN; i++)
      times[i] = web_retrace();
   retraces_seen += CALIBRATION_RUN;
   last_retrace = times[CALIBRATION_RUN - 1];
   const double period = vsync_period(times, CALIBRATION_RUN, 0);
   use_period(period > 0 ? period : 1.0 / FRAME_RATE);
}

void web_wait_frame(void)
{
   if (retrace_period == 0)
      calibrate_now();
   if (!started) {
      next_retrace();
   }
   else {
      for (int i = 0; i < held; i++)
         next_retrace();
   }
   started = 1;
   held = 0;
   /* Due by the retrace just reached, with a successor due there too. */
   if (dropping > 0) {
      dropping--;
      show_next = 0;
      return;
   }
   held = hold_next(&hold, last_retrace);
   dropping = hold.drop;
   show_next = 1;
}

static void present(int shown)
{
   if (shown) {
      int out_w = 0, out_h = 0;
      web_canvas_size(&out_w, &out_h);
      const fit_rect r = fit_frame(out_w, out_h, FRAME_W, FRAME_H, 0);
      web_place(r.x, r.y, r.w, r.h);
   }
   web_present(memory_screen_pixels, frames_blitted, (int)retraces_seen, shown);
}

/* blit(memory bitmap, screen): the frame is out. */
static void frame_out(void)
{
   frames_blitted++;
   present(show_next);
   web_mix_frame();
}

static BITMAP *gfx_init(int w, int h, int v_w, int v_h, int color_depth)
{
   BITMAP *b = memory_screen_open(&gfx_web, w, h, v_w, v_h, color_depth,
                                  "the page's screen is 640x480x16 only", frame_out);
   if (b)
      calibrate();
   return b;
}

static void gfx_exit(BITMAP *b)
{
   (void)b;
}

static void gfx_vsync(void)
{
   retrace_count++;
   web_pump_keys();
}

/* The page is the whole screen. */
GFX_DRIVER gfx_web = MEMORY_SCREEN_GFX_DRIVER(GFX_WEB, "Canvas", gfx_init, gfx_exit, gfx_vsync);
