/* display.cpp - the browser graphics driver: a 640x480 16-bit screen in
 * memory, shown on the page's canvas, and the retraces of the page's
 * animation frames (requestAnimationFrame).
 *
 * The screen: the memory screen of src/rules/memory_screen.h, in RGB565,
 * as moxu-capture's.  blit() from a memory bitmap to the screen is the
 * frame's end: a frame that shows is widened here to RGBA (bits
 * replicated, as a texture upload does) into frame_rgba, which the page's
 * 640x480 canvas reads straight from the program's memory; only the rows
 * that differ from the frame on show are widened and painted, and a frame
 * equal to it not at all.  The library's mix of the frame then goes to the
 * sound driver (the capture's order: chunk k right after frame k).
 *
 * Where the picture goes: the page scales the canvas with CSS (the
 * browser's compositor does the scaling) into the rectangle place_picture()
 * gives, in the viewport's device pixels, black around:
 *   - fit_frame()'s largest whole factor, centred, nearest-neighbour
 *     (src/rules/fit.cpp, the desktop's rule): every pixel a k x k block;
 *   - where that would leave the picture under 85 % of the side that limits
 *     it (a phone in portrait: 1x in 1170 device pixels), the largest
 *     rectangle of the picture's shape instead, scaled sharply: the page
 *     blows the frame up by the smallest whole factor that covers the
 *     rectangle, nearest-neighbour, and the compositor brings that down to
 *     the rectangle smoothly, so no edge is blurred over more than one
 *     device pixel.
 *
 * Time.  The first frame waits at the page's gate (web_gate()) for the
 * gesture that starts the demo.  The page's animation frames are the
 * retraces.  Their period is measured from the ones the page saw before
 * the start (vsync_period(),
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
#include <cstdint>
#include <cstring>

#include <emscripten.h>

#include "moxu.h"
#include "rules.h"
#include "web.h"
#include <allegro/internal/aintern.h>
#include "memory_screen.h"

#define CALIBRATION_MAX 32
#define CALIBRATION_RUN 12

#define SHARP_BELOW   0.85            /* of the limiting side: under it, scale sharply */

static unsigned short shown_pixels[FRAME_W * FRAME_H]; /* the frame on show */
static int shown_valid = 0;            /* shown_pixels holds it */
static uint32_t frame_rgba[FRAME_W * FRAME_H]; /* the frame on show as the canvas's RGBA bytes */
static uint32_t rgba_of[65536];        /* RGB565 -> RGBA, little-endian */

static double retrace_period;          /* s, measured before the start */
static frame_hold hold;
static int held = 0;                   /* retraces the frame on show still gets */
static int dropping = 0;               /* frames below 60 Hz composed but not shown */
static int started = 0;                /* a frame has been shown */
static double last_retrace;            /* time of the latest retrace, s */
static int show_next = 1;              /* the frame blitted next is shown */
static int frames_blitted = 0;         /* frames the demo presented, from 1 */
static long long retraces_seen = 0;    /* animation frames slept on */
static int gate_passed = 0;            /* the page's gesture started the demo */

/* Seeking: the frames before the one the page asks for are composed and
 * mixed, neither drawn nor shown nor heard.  A frame is drawn only where
 * it may show: back_buffer's clip rectangle is empty for the others, so
 * the scenes' drawing costs next to nothing, and the screen's is one pixel
 * (its blit is still the frame's end). */
static int seek_to = 0;                /* the first frame to show again; 0: not seeking */
static int rewinding = 0;              /* the demo goes back to its start at the next pass */
static int drawn = 1;                  /* the frame being composed is drawn */
static int skipped = 0;                /* it goes unseen and unheard */
static int landed = 1;                 /* the frame shown after a seek starts a new schedule */
static double yielded_at;              /* ms: when the page last had its turn while seeking */

#define SEEK_YIELD_MS 40               /* the page's turn while seeking, at least this often */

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

/* A new schedule from the next frame shown: nothing held or dropped. */
static void new_schedule(void)
{
   started = 0;
   held = 0;
   dropping = 0;
   if (retrace_period > 0)
      use_period(retrace_period);
}

/* The rate from the animation frames the page saw before the start; 0
 * where they kept no steady cadence (the page was busy loading). */
static void calibrate(void)
{
   double times[CALIBRATION_MAX];
   const int n = web_retrace_times(times, CALIBRATION_MAX);
   retrace_period = vsync_period(times, n, 0);
   show_next = 1;
   retraces_seen = 0;
   new_schedule();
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

/* A frame drawn, or not: back_buffer's clip rectangle empty (what the
 * page does), or, for the benchmark's comparison (web_seek_mode()), the
 * frames drawn all the same or drawn into a 1x1 bitmap in back_buffer's
 * place. */
enum { SKIP_CLIPPED, SKIP_DRAWN, SKIP_TINY };
static int skip_mode = SKIP_CLIPPED;
static BITMAP *full_buffer = NULL;     /* back_buffer, while a tiny one stands in */
static BITMAP *tiny_buffer = NULL;

static void clip_drawing(int draw)
{
   drawn = draw;
   if (skip_mode == SKIP_TINY) {
      if (!tiny_buffer)
         tiny_buffer = create_bitmap(1, 1);
      if (!full_buffer)
         full_buffer = back_buffer;
      back_buffer = draw || !tiny_buffer ? full_buffer : tiny_buffer;
   }
   else if (draw || skip_mode == SKIP_DRAWN) {
      set_clip_rect(back_buffer, 0, 0, FRAME_W - 1, FRAME_H - 1);
   }
   else {
      set_clip_rect(back_buffer, 0, 0, -1, -1);
   }
}

/* The page asks for frame `frame` (from 1) to show next: on from the frame
 * being composed, or back from the start where that frame is past it (or
 * was composed undrawn). */
static void seek(int frame)
{
   const int now = frames_blitted + 1;
   seek_to = frame;
   rewinding = frame < now || (frame == now && !drawn);
   landed = 0;
   yielded_at = emscripten_get_now();
   web_sound_flush();
}

int rewind_wanted(void)
{
   if (!rewinding)
      return 0;
   rewinding = 0;
   web_sound_rewind();
   retrace_count = 0;
   frames_blitted = 0;
   clip_drawing(seek_to <= 1);
   return 1;
}

/* The frame being composed goes unseen: the screen takes one pixel of it. */
static int unseen(void)
{
   const int now = frames_blitted + 1;
   if (!rewinding && (seek_to == 0 || now >= seek_to)) {
      set_clip_rect(screen, 0, 0, FRAME_W - 1, FRAME_H - 1);
      return 0;
   }
   set_clip_rect(screen, 0, 0, 0, 0);
   show_next = 0;
   const double t = emscripten_get_now();
   if (t - yielded_at >= SEEK_YIELD_MS) {
      web_yield();
      yielded_at = emscripten_get_now();
   }
   return 1;
}

/* The frame composed before the gesture shows dimmed behind the
 * invitation where the page starts at a moment of its own. */
static void preview(void)
{
   for (int y = 0; y < FRAME_H; y++) {
      const unsigned short *row = (const unsigned short *)back_buffer->line[y];
      for (int x = 0; x < FRAME_W; x++)
         frame_rgba[y * FRAME_W + x] = rgba_of[row[x]];
   }
   web_preview(frame_rgba, frames_blitted + 1);
}

void web_wait_frame(void)
{
   const int asked = web_seek_request();
   if (asked > 0)
      seek(asked);
   skipped = unseen();
   if (skipped)
      return;
   /* The first frame is composed while the page invites the visitor; it
    * shows after the gesture, timed by the animation frames the page saw
    * until then. */
   if (!gate_passed) {
      if (frames_blitted > 0)
         preview();
      web_gate();
      gate_passed = 1;
      calibrate();
      landed = 1;
      seek_to = 0;
   }
   /* The frame a seek lands on shows on the next animation frame, and
    * a new schedule starts there, as after a stall. */
   if (!landed) {
      landed = 1;
      seek_to = 0;
      new_schedule();
   }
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

static void make_rgba_table(void)
{
   for (int c = 0; c < 65536; c++) {
      uint32_t r = c >> 11, g = (c >> 5) & 63, b = c & 31;
      r = (r << 3) | (r >> 2);
      g = (g << 2) | (g >> 4);
      b = (b << 3) | (b >> 2);
      rgba_of[c] = 0xff000000u | (b << 16) | (g << 8) | r;
   }
}

/* The picture's rectangle in an out_w x out_h viewport (device pixels) and
 * how it is scaled: *sharp 0 for a whole factor, else the whole factor the
 * page blows the frame up by before the smooth scale down to the
 * rectangle. */
static fit_rect place_picture(int out_w, int out_h, int *sharp)
{
   const fit_rect whole = fit_frame(out_w, out_h, FRAME_W, FRAME_H, 0);
   const fit_rect most = fit_frame(out_w, out_h, FRAME_W, FRAME_H, 1);
   *sharp = 0;
   if (most.w <= 0)
      return most;
   const int limited_by_width = most.w == out_w;
   const double part = limited_by_width ? (double)whole.w / out_w : (double)whole.h / out_h;
   if (whole.w >= FRAME_W && whole.w <= out_w && whole.h <= out_h && part >= SHARP_BELOW)
      return whole;
   *sharp = (most.w + FRAME_W - 1) / FRAME_W;
   return most;
}

/* The rows [*top, *bottom) in which the screen differs from the frame on
 * show; none where it is the same. */
static void changed_rows(int *top, int *bottom)
{
   const unsigned short *now = memory_screen_pixels, *was = shown_pixels;
   const size_t row = FRAME_W * sizeof(now[0]);
   int y0 = 0, y1 = FRAME_H;
   if (shown_valid) {
      while (y0 < FRAME_H && memcmp(was + y0 * FRAME_W, now + y0 * FRAME_W, row) == 0)
         y0++;
      while (y1 > y0 && memcmp(was + (y1 - 1) * FRAME_W, now + (y1 - 1) * FRAME_W, row) == 0)
         y1--;
   }
   *top = y0;
   *bottom = y1;
}

static void present(int shown)
{
   int top = 0, bottom = 0;
   if (shown) {
      int out_w = 0, out_h = 0, sharp = 0;
      web_view_size(&out_w, &out_h);
      const fit_rect r = place_picture(out_w, out_h, &sharp);
      web_place(r.x, r.y, r.w, r.h, sharp);
      changed_rows(&top, &bottom);
      if (bottom > top) {
         const int from = top * FRAME_W, to = bottom * FRAME_W;
         memcpy(shown_pixels + from, memory_screen_pixels + from, (to - from) * sizeof(shown_pixels[0]));
         shown_valid = 1;
         for (int i = from; i < to; i++)
            frame_rgba[i] = rgba_of[memory_screen_pixels[i]];
      }
   }
   web_present(frame_rgba, frames_blitted, (int)retraces_seen, shown, top, bottom);
}

/* blit(memory bitmap, screen): the frame is out. */
static void frame_out(void)
{
   frames_blitted++;
   if (!skipped)
      present(show_next);
   web_mix_frame(!skipped);
   if (seek_to)
      clip_drawing(frames_blitted + 1 >= seek_to);
}

static BITMAP *gfx_init(int w, int h, int v_w, int v_h, int color_depth)
{
   BITMAP *b = memory_screen_open(&gfx_web, w, h, v_w, v_h, color_depth,
                                  "the page's screen is 640x480x16 only", frame_out);
   if (b) {
      shown_valid = 0;
      make_rgba_table();
      gate_passed = 0;
      seek_to = 0;
      rewinding = 0;
      skipped = 0;
      landed = 1;
      drawn = 1;
      skip_mode = web_seek_mode();
   }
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
