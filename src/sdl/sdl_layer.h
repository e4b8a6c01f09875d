/* sdl_layer.h - what the files of the SDL backend share.
 *
 * The backend gives the library drivers of its own kinds built on SDL2,
 * linked into the demo only (moxu-capture keeps its own):
 *   system.cpp   the system driver and the driver lists it hands out
 *   window.cpp   the window on X11: made and destroyed, its looks
 *                (fullscreen or a window), the input focus, and the guard
 *                on the X connection
 *   display.cpp  the graphics drivers: the screen, the GL path, vsync()
 *   surface.cpp  what changed since the last present, and the surface
 *                path: the frame into the window's own surface
 *   input.cpp    the keyboard driver: it reports the window's events
 *   sound.cpp    the digital sound driver (SDL's audio device), the
 *                library's own sound drivers wrapped, and the bound on
 *                every call into the sound server
 *   mixer_hooks.cpp  the library's mixer names taken over, so that every
 *                sound driver here plays the frames' sound
 *   xerrors.cpp  Xlib's error handlers (watch_display())
 * with the shared rules of src/rules (fit, hold: rules.h; the frames'
 * sound: frame_sound.h on sound_clock.h).  The calls go one way, down:
 * system.cpp to display.cpp, window.cpp and sound.cpp; display.cpp to
 * window.cpp, surface.cpp, input.cpp, which reports the events that
 * display.cpp then acts on, and frame_sound.h.
 */
#ifndef SDL_LAYER_H
#define SDL_LAYER_H

#include <SDL.h>
#include <allegro.h>

#include "rules.h"

/* Driver ids, as [graphics] gfx_card, [sound] digi_card and [system]
 * system name them. */
#define SYSTEM_SDL          AL_ID('S','D','L','2')
#define GFX_SDL_FULLSCREEN  AL_ID('S','D','L','F')
#define GFX_SDL_WINDOW      AL_ID('S','D','L','W')
#define KEYBOARD_SDL        AL_ID('S','D','L','K')
#define DIGI_SDL            AL_ID('S','D','L','A')

/* system.cpp */
extern SYSTEM_DRIVER system_sdl;

/* window.cpp */
extern SDL_Window *sdl_window;          /* made hidden at start-up, shown by set_gfx_mode */
extern int fullscreen;                  /* the look: fullscreen, else a window */
extern int window_w, window_h;          /* the window's size when not fullscreen */
extern int exposed;                     /* the server painted parts of the window black */
extern int resized;                     /* shown or resized: the GL path draws all again */
int sdl_open_window(int windowed);      /* the window, hidden; 0 when SDL cannot */
void sdl_window_going(void);            /* the demo lets it go: its errors are no fault */
void sdl_destroy_window(void);
int sdl_show_window(int windowed, int w, int h, int black_background); /* 1 on X11 */
void sdl_hide_window(void);
int sdl_on_x11(void);                   /* SDL's video is X11's */
void enter_fullscreen(void);
void leave_fullscreen(void);
void sdl_toggle_fullscreen(void);       /* Alt+Enter */
int sdl_screen_resized(int w, int h);   /* the X screen's new size; 1 when it is new */
const char *renderer_asked(void);       /* [sdl] renderer: auto, gl or surface */
int gl_possible(void);                  /* the GL renderer may be taken */

/* While one lives, a crash inside the display's libraries (Mesa's GLX does
 * not check its replies) once the X server has gone ends the process as
 * the server's going does; any other crash goes to the handler that was
 * there.  Each driver entry that talks to the display holds one. */
struct display_guard {
   display_guard();
   ~display_guard();
};

/* display.cpp: the screen bitmap's memory, and what the presents share. */
extern GFX_DRIVER gfx_sdl_fullscreen;
extern GFX_DRIVER gfx_sdl_window;
extern SDL_Renderer *sdl_renderer;      /* the window's GL renderer, or NULL (its surface) */
extern unsigned char *screen_pixels;    /* the screen bitmap's pixels */
extern unsigned char *shown_pixels;     /* the frame as last handed to SDL */
extern int screen_w, screen_h, screen_pitch, screen_depth;
extern int fill_height;                 /* [sdl] scale = height */
extern int redraw_due;                  /* the whole window, border and all, at the next present */
extern int fresh_black;                 /* just shown, all black from the server, nothing drawn */
void sdl_drop_renderer(void);
void sdl_display_close(void);           /* the renderer, then the window, go */

/* surface.cpp: what changed since the last present (both ways to present),
 * and the surface path. */
struct box {                            /* the part of the frame that changed: */
   int x0, y0, x1, y1;                  /* columns [x0, x1), rows [y0, y1) */
};
int take_changes(box *b);               /* copied over into shown_pixels; 0: none */
void take_all(box *b);
void surface_present(void);
void surface_forget(void);              /* the next present starts on a new surface */
void surface_new_mode(void);            /* and a new table */
int surface_tables(void);               /* made once; 0 when there is no memory */

/* xerrors.cpp: BadWindow / BadDrawable on our windows end the demo from
 * x_watch_window() (the window is up) until x_window_going() (the demo lets
 * it go itself: errors on it are then ignored). */
void x_watch_window(void);
void x_window_going(void);

/* input.cpp: what one pump of the window's events asks of the display
 * (keys, the close button and focus are handled there). */
struct sdl_events {
   int toggle;                          /* Alt+Enter: switch fullscreen and window */
   int screen_w, screen_h;              /* the X screen's size, as last heard; 0: none */
};
extern KEYBOARD_DRIVER keyboard_sdl;
extern void (*sdl_close_callback)(void); /* set_close_button_callback's procedure, or NULL */
void sdl_pump_events(sdl_events *events);

/* mixer_hooks.cpp: the library's mixer names (and remove_sound) in place
 * of liballeg's; display.cpp tells frame_sound.h when frames show. */
#include "frame_sound.h"

/* sound.cpp */
extern DIGI_DRIVER digi_sdl;
void sound_make_driver_list(int with_sdl); /* SDLA (on ours), then the library's own, wrapped */
_DRIVER_INFO *sound_driver_list(void);
void sound_stop_background(void);       /* the library's background thread, if started */
int sound_given_up(void);               /* a sound call did not come back */
void sound_quiet_alsa(void);            /* alsa-lib's messages off stderr */

#endif
