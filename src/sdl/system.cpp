/* system.cpp - the SDL system driver, and the driver lists it hands out.
 *
 * This module defines the library's _system_driver_list: liballeg reaches
 * it through the GOT, so the program's definition interposes on the shared
 * library's own (as moxu-capture's does).  The list is this driver first,
 * then the library's own X11 and "none" system drivers, so allegro_init()
 * takes SDL when it can and the library's X11 driver, with all of its own
 * drivers, when it cannot.
 *
 * init() refuses, and the library goes on to its X11 driver, when
 *   - [graphics] gfx_card names a driver that is not one of ours (XWIN,
 *     XWFS, ...): the library's drivers need the library's system;
 *   - neither DISPLAY nor WAYLAND_DISPLAY names a display, SDL's video does
 *     not start, or it starts on anything but a desktop's display server
 *     (x11, wayland: not a console's KMS, nor SDL's dummy or offscreen);
 *   - SDL cannot open a window with a renderer.
 * [system] system = XWIN picks the library's driver outright.
 *
 * What it hands out:
 *   graphics  SDLF (fullscreen on the desktop's mode), SDLW (a window)
 *   keyboard  SDLK (the window's key events)
 *   sound     SDLA (SDL's audio device), then the library's own Unix sound
 *             drivers (ALSA, OSS, ... as its modules.lst loads them), each
 *             started with the library's background thread, which only they
 *             need: without them no thread wakes every millisecond
 *   MIDI      none: the library's DIGMID would take mixer voices
 * The library's X11 system, when it runs instead, hands out its own sound
 * drivers through the same wrappers: their calls to the sound server are
 * bounded there too (sound.cpp).
 * The configuration file is the library's (allegro.cfg beside the program
 * or in $ALLEGRO, ~/.allegrorc, /etc/allegrorc), found by its Unix rules.
 * At allegro_exit() the window goes; SDL's video itself (the display's
 * connection, the GL driver) stays until the process ends.
 *
 * SDL installs no signal handlers (SDL_HINT_NO_SIGNAL_HANDLERS): the
 * program's own decide what a signal does.  allegro_message() is the
 * library's X11 one (xmessage, then stdout), so messages look as they did.
 *
 * The X server going away ends the process at once through the demo's
 * display_went_away() (status 1 and one line): from Xlib's I/O error
 * handler, set here before SDL opens the display, or from display_guard
 * when a GL call crashes on the dead connection instead.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include "moxu.h"
#include "sdl_layer.h"
#include <allegro/internal/aintern.h>
#include <allegro/platform/aintunix.h>


static int video_started = 0;    /* SDL's video is up (it stays up after allegro_exit) */
static int modules_loaded = 0;

/* The only video drivers that are a desktop to draw on. */
static const char *const desktop_video[] = { "x11", "wayland" };

static int config_names_other_gfx(void)
{
   const int card = get_config_id("graphics", "gfx_card", GFX_AUTODETECT);
   return card != GFX_AUTODETECT && card != GFX_SDL_FULLSCREEN && card != GFX_SDL_WINDOW;
}

/* ---- the library's X11 system, under the program's signal handlers ---- */

/* The library's X11 system installs its own handlers for the demo's stop
 * signals at the start of its init (they shut the library down from inside
 * the signal, and abort with a core dump when one lands in an X call: in
 * XOpenDisplay, for one).  The program sets its own before allegro_init()
 * and again after it; in between, while this init runs, the signals wait,
 * and the program's handlers are put back before they come. */

static int (*xwin_own_init)(void) = NULL;

/* Its sound drivers are alsa-lib's users too (sound_quiet_alsa()), and
 * talk to a sound server that may not answer as they do on ours: it hands
 * them out behind the same bound (sound_driver_list()). */
static int xwin_init(void)
{
   struct sigaction kept[STOP_SIGNAL_COUNT];
   sigset_t held, was;
   sigemptyset(&held);
   for (int i = 0; i < STOP_SIGNAL_COUNT; i++) {
      sigaction(stop_signals[i], NULL, &kept[i]);
      sigaddset(&held, stop_signals[i]);
   }
   pthread_sigmask(SIG_BLOCK, &held, &was);
   sound_quiet_alsa();
   const int r = xwin_own_init();
   if (r == 0)
      sound_make_driver_list(0);
   for (int i = 0; i < STOP_SIGNAL_COUNT; i++)
      sigaction(stop_signals[i], &kept[i], NULL);
   pthread_sigmask(SIG_SETMASK, &was, NULL);
   return r;
}

/* Before main(): [system] system = XWIN goes to that driver straight away. */
static const int xwin_wrapped = (xwin_own_init = system_xwin.init, system_xwin.init = xwin_init,
                                 system_xwin.digi_drivers = sound_driver_list, 1);

/* ---- the system driver ---- */

static void sys_exit(void);

/* SDL is no use here: the library's X11 system comes next. */
static int refuse(void)
{
   sdl_display_close();
   SDL_QuitSubSystem(SDL_INIT_VIDEO);
   video_started = 0;
   return -1;
}

static int sys_init(void)
{
   /* Before anything opens a sound device, ours or the library's own. */
   sound_quiet_alsa();
   if (config_names_other_gfx()) {
      ustrzcpy(allegro_error, ALLEGRO_ERROR_SIZE, "gfx_card names a driver of another system");
      return -1;
   }

   /* Without a display to name, SDL would look for one on its own (and
    * Wayland's client library complains on stderr where there is none). */
   const int x11 = getenv("DISPLAY") != NULL, wayland = getenv("WAYLAND_DISPLAY") != NULL;
   if (!x11 && !wayland)
      return -1;
   /* Only the display named: an X server that is going must not send SDL
    * looking for a Wayland one (SDL_VIDEODRIVER still decides). */
   if (x11 != wayland)
      SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, x11 ? "x11" : "wayland", SDL_HINT_DEFAULT);
   SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
   /* Set before SDL opens the display: the server can go while it does. */
   if (x11)
      watch_display();
   if (!video_started && SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
      return refuse();
   video_started = 1;
   const char *video = SDL_GetCurrentVideoDriver();
   int desktop = 0;
   for (const char *name : desktop_video)
      desktop |= video && strcmp(video, name) == 0;
   if (!desktop)
      return refuse();

   const int windowed = get_config_id("graphics", "gfx_card", GFX_AUTODETECT) == GFX_SDL_WINDOW;
   if (!sdl_open_window(windowed))
      return refuse();

   _unix_driver_lists_init();
   _unix_load_modules(SYSTEM_SDL);
   modules_loaded = 1;
   sound_make_driver_list(1);
   return 0;
}

static void sys_exit(void)
{
   display_guard guard;
   /* A sound driver left stuck in a call may hold the background thread
    * (joined by its exit) and runs code of a module: both stay. */
   if (modules_loaded && !sound_given_up()) {
      sound_stop_background();
      _unix_unload_modules();
      _unix_driver_lists_shutdown();
      modules_loaded = 0;
   }
   /* The window goes; SDL's video (the display's connection, the GL driver
    * under the renderer) stays until the process ends: unloading the driver
    * at exit only costs time, and the handler stays for the connection. */
   sdl_display_close();
}

static void sys_set_window_title(const char *name)
{
   char title[256];
   display_guard guard;
   if (sdl_window)
      SDL_SetWindowTitle(sdl_window, uconvert(name, U_CURRENT, title, U_UTF8, sizeof(title)));
}

static int sys_set_close_button_callback(void (*proc)(void))
{
   sdl_close_callback = proc;
   return 0;
}

static void sys_message(const char *msg)
{
   system_xwin.message(msg);
}

static int sys_desktop_color_depth(void)
{
   SDL_DisplayMode mode;
   if (SDL_GetDesktopDisplayMode(0, &mode) != 0)
      return -1;
   const int bits = SDL_BITSPERPIXEL(mode.format);
   return bits > 16 ? 32 : bits;
}

static int sys_get_desktop_resolution(int *width, int *height)
{
   SDL_DisplayMode mode;
   if (SDL_GetDesktopDisplayMode(0, &mode) != 0)
      return -1;
   *width = mode.w;
   *height = mode.h;
   return 0;
}

static _DRIVER_INFO *sys_gfx_drivers(void)
{
   static _DRIVER_INFO list[] = {
      { GFX_SDL_FULLSCREEN, &gfx_sdl_fullscreen, TRUE },
      { GFX_SDL_WINDOW, &gfx_sdl_window, TRUE },
      { 0, NULL, 0 }
   };
   return list;
}

static _DRIVER_INFO *sys_digi_drivers(void)
{
   return sound_driver_list();
}

static _DRIVER_INFO *sys_midi_drivers(void)
{
   static _DRIVER_INFO list[] = { { 0, NULL, 0 } };
   return list;
}

static _DRIVER_INFO *sys_keyboard_drivers(void)
{
   static _DRIVER_INFO list[] = {
      { KEYBOARD_SDL, &keyboard_sdl, TRUE },
      { 0, NULL, 0 }
   };
   return list;
}

SYSTEM_DRIVER system_sdl = {
   SYSTEM_SDL, "", "", "SDL",
   sys_init, sys_exit,
   _unix_get_executable_name, _unix_find_resource,
   sys_set_window_title, sys_set_close_button_callback, sys_message,
   NULL,                   /* assert: the library's default */
   NULL, NULL,             /* console state: a window has none */
   NULL, NULL, NULL, NULL, NULL, /* bitmaps: plain memory */
   NULL, NULL,             /* palette: 15 bits and up only */
   NULL,                   /* get_vtable: the library's */
   NULL, NULL,             /* display switching */
   sys_desktop_color_depth, sys_get_desktop_resolution,
   NULL,                   /* get_gfx_safe_mode */
   _unix_yield_timeslice,
   _unix_create_mutex, _unix_destroy_mutex, _unix_lock_mutex, _unix_unlock_mutex,
   sys_gfx_drivers, sys_digi_drivers, sys_midi_drivers, sys_keyboard_drivers,
   NULL, NULL, NULL        /* mouse, joystick, timer: the library's own lists */
};

/* The library's system driver list, interposed on liballeg's own. */
_DRIVER_INFO _system_driver_list[] = {
   { SYSTEM_SDL, &system_sdl, TRUE },
   { SYSTEM_XWINDOWS, &system_xwin, TRUE },
   { SYSTEM_NONE, &system_none, FALSE },
   { 0, NULL, 0 }
};
