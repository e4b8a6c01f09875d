/* platform.h - what the files of the SDL platform layer share.
 *
 * The layer gives the library drivers of its own kinds built on SDL2, linked
 * into the demo only (moxu-capture keeps its own):
 *   system.cpp   the system driver and the driver lists it hands out
 *   display.cpp  the graphics drivers: window, scaling, present, vsync()
 *   input.cpp    the keyboard driver and the window's events
 *   sound.cpp    the digital sound driver: the library's mixer pulled by SDL
 *   fit.cpp      where the picture goes in the window (pure)
 *   hold.cpp     which retrace shows which frame (pure)
 * fit.cpp and hold.cpp use neither SDL nor the library, so their rules are
 * tested on their own.
 */
#ifndef PLATFORM_H
#define PLATFORM_H

#include <SDL.h>
#include <allegro.h>

/* Driver ids, as [graphics] gfx_card, [sound] digi_card and [system]
 * system name them. */
#define SYSTEM_SDL          AL_ID('S','D','L','2')
#define GFX_SDL_FULLSCREEN  AL_ID('S','D','L','F')
#define GFX_SDL_WINDOW      AL_ID('S','D','L','W')
#define KEYBOARD_SDL        AL_ID('S','D','L','K')
#define DIGI_SDL            AL_ID('S','D','L','A')

/* The demo's pace: frames are timed for 60 a second, whatever the display. */
#define FRAME_RATE 60

/* system.cpp */
extern SDL_Window *sdl_window;          /* made hidden at start-up, shown by set_gfx_mode */
extern SDL_Renderer *sdl_renderer;      /* the window's renderer */
extern void (*sdl_close_callback)(void); /* set_close_button_callback's procedure, or NULL */
extern SYSTEM_DRIVER system_sdl;
void sdl_guard_connection(int fd);      /* the X connection display_guard watches */

/* While one lives, a crash inside the display's libraries (Mesa's GLX does
 * not check its replies) once the X server has gone ends the process as
 * the server's going does; any other crash goes to the handler that was
 * there.  Each driver entry that talks to the display holds one. */
struct display_guard {
   display_guard();
   ~display_guard();
};

/* display.cpp */
extern GFX_DRIVER gfx_sdl_fullscreen;
extern GFX_DRIVER gfx_sdl_window;
int sdl_open_window(int windowed);      /* window and renderer; 0 when SDL cannot */
void sdl_close_window(void);
void sdl_toggle_fullscreen(void);       /* Alt+Enter */
void sdl_screen_resized(int w, int h);  /* the X screen's new size: fullscreen follows it */

/* xerrors.cpp: the window that BadWindow / BadDrawable errors end the demo
 * for, until the demo lets it go itself (errors on it are then ignored). */
void x_watch_window(unsigned long window);
void x_window_going(void);

/* input.cpp */
extern KEYBOARD_DRIVER keyboard_sdl;
void sdl_pump_events(void);             /* keys into key[], close button, Alt+Enter, resizes */

/* sound.cpp */
extern DIGI_DRIVER digi_sdl;
/* work(a, b) on a thread of its own; `failed` when it has not come back
 * within the bound (said once on stderr), and at once from then on. */
int sound_call(int (*work)(int, int), int a, int b, int failed);
int sound_given_up(void);               /* a sound call did not come back */
void sound_quiet_alsa(void);            /* alsa-lib's messages off stderr */

/* fit.cpp: the rectangle, in output pixels, that a src_w x src_h picture
 * takes in an out_w x out_h drawable: the largest whole scale that fits,
 * centred (or, with fill_height or when even 1x does not fit, the largest
 * size of the same shape, centred). */
struct fit_rect {
   int x, y, w, h;
};
fit_rect fit_frame(int out_w, int out_h, int src_w, int src_h, int fill_height);

/* hold.cpp: frames at 60 a second on a display whose vertical retrace is the
 * only clock of presentation. */
struct frame_hold {
   double period;          /* retrace period, s: the calibration, then refined */
   int multiple;           /* retraces a frame at a whole multiple of 60 Hz; 0: nearest */
   double last_shown;      /* when the frame before showed; < 0 before the first */
   long long retrace;      /* retraces since frame 0 of the schedule showed */
   long long frame;        /* frames since frame 0 of the schedule */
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

#endif
