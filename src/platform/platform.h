/* platform.h - what the files of the SDL platform layer share.
 *
 * The layer gives the library drivers of its own kinds built on SDL2, linked
 * into the demo only (moxu-capture keeps its own):
 *   system.cpp   the system driver and the driver lists it hands out
 *   display.cpp  the graphics drivers: window, scaling, present, vsync()
 *   input.cpp    the keyboard driver and the window's events
 *   sound.cpp    the digital sound driver: SDL's audio device
 *   frame_sound.cpp  the mixer pulled once a frame; every sound driver's queue
 *   fit.cpp      where the picture goes in the window (pure)
 *   hold.cpp     which retrace shows which frame (pure)
 * fit.cpp and hold.cpp use neither SDL nor the library (their header is
 * rules.h), so their rules are tested on their own and shared with other
 * backends.
 */
#ifndef PLATFORM_H
#define PLATFORM_H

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
extern SDL_Window *sdl_window;          /* made hidden at start-up, shown by set_gfx_mode */
extern SDL_Renderer *sdl_renderer;      /* the window's GL renderer, or NULL (its surface) */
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
int sdl_open_window(int windowed);      /* the window, hidden; 0 when SDL cannot */
void sdl_close_window(void);
void sdl_toggle_fullscreen(void);       /* Alt+Enter */
void sdl_screen_resized(int w, int h);  /* the X screen's new size: fullscreen follows it */

/* xerrors.cpp: BadWindow / BadDrawable on our windows end the demo from
 * x_watch_window() (the window is up) until x_window_going() (the demo lets
 * it go itself: errors on it are then ignored). */
void x_watch_window(void);
void x_window_going(void);

/* input.cpp */
extern KEYBOARD_DRIVER keyboard_sdl;
void sdl_pump_events(void);             /* keys into key[], close button, Alt+Enter, resizes */

/* frame_sound.cpp: each frame's chunk of the mix, handed to the sound clock
 * when the frame shows; the library's mixer names (and remove_sound) in
 * place of liballeg's. */
void sound_frame_shown(void);           /* the frame mixed last shows now */
void sound_hold_chunks(int until_shown); /* 1: chunks wait for sound_frame_shown() (a vsync); 0: shown at once */

/* sound.cpp */
extern DIGI_DRIVER digi_sdl;
/* work(a, b) on a thread of its own; `failed` when it has not come back
 * within the bound (said once on stderr), and at once from then on. */
int sound_call(int (*work)(int, int), int a, int b, int failed);
int sound_given_up(void);               /* a sound call did not come back */
void sound_quiet_alsa(void);            /* alsa-lib's messages off stderr */

#endif
