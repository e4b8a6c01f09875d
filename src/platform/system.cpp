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
 *     not start, or it starts on anything but a
 *     desktop's display server (x11, wayland: not a console's KMS, nor
 *     SDL's dummy or offscreen drivers);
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
 * The configuration file is the library's (allegro.cfg beside the program,
 * ~/.allegrorc, /etc/allegrorc), found by the library's Unix rules.
 *
 * SDL installs no signal handlers (SDL_HINT_NO_SIGNAL_HANDLERS): the
 * program's own decide what a signal does.  allegro_message() is the
 * library's X11 one (xmessage, then stdout), so messages look as they did.
 * When the display's connection breaks, Xlib's I/O error handler ends the
 * process; the one set here notes it first (sdl_display_lost), so the exit
 * that follows shuts SDL down without another call to the dead server.
 */
#include <cstdlib>
#include <cstring>

#include <X11/Xlib.h>

#include "platform.h"
#include <allegro/internal/aintern.h>
#include <allegro/platform/aintunix.h>

SDL_Window *sdl_window = NULL;
SDL_Renderer *sdl_renderer = NULL;
void (*sdl_close_callback)(void) = NULL;
volatile int sdl_display_lost = 0;

static int video_started = 0;    /* SDL's video is up (it stays up after allegro_exit) */
static int modules_loaded = 0;
static int (*previous_io_error)(Display *) = NULL;

/* The only video drivers that are a desktop to draw on. */
static const char *const desktop_video[] = { "x11", "wayland" };

static int config_names_other_gfx(void)
{
   const int card = get_config_id("graphics", "gfx_card", GFX_AUTODETECT);
   return card != GFX_AUTODETECT && card != GFX_SDL_FULLSCREEN && card != GFX_SDL_WINDOW;
}

static int display_io_error(Display *display)
{
   sdl_display_lost = 1;
   return previous_io_error ? previous_io_error(display) : 0;
}

/* ---- the library's sound drivers, started with its background thread ---- */

#define LIBRARY_DIGI_MAX 8

static DIGI_DRIVER library_digi[LIBRARY_DIGI_MAX];   /* our copies, as the library sees them */
static DIGI_DRIVER *library_digi_own[LIBRARY_DIGI_MAX]; /* the library's originals */
static _DRIVER_INFO digi_list[LIBRARY_DIGI_MAX + 2];
static int bg_started = 0;

/* install_sound() sets digi_driver before each call it makes. */
static DIGI_DRIVER *library_original(void)
{
   for (int i = 0; i < LIBRARY_DIGI_MAX; i++)
      if (digi_driver == &library_digi[i])
         return library_digi_own[i];
   return NULL;
}

static int library_digi_init(int input, int voices)
{
   DIGI_DRIVER *own = library_original();
   if (!own)
      return -1;
   if (!bg_started) {
      _unix_bg_man = &_bg_man_pthreads;
      if (_unix_bg_man->init() != 0)
         return -1;
      bg_started = 1;
   }
   const int r = own->init(input, voices);
   /* Drivers keep their voice count in their own struct. */
   digi_driver->voices = own->voices;
   return r;
}

static void library_digi_exit(int input)
{
   DIGI_DRIVER *own = library_original();
   if (own)
      own->exit(input);
}

static void build_digi_list(void)
{
   int n = 0;
   digi_list[n++] = { DIGI_SDL, &digi_sdl, TRUE };
   for (int i = 0; _unix_digi_driver_list && _unix_digi_driver_list[i].driver &&
                   n - 1 < LIBRARY_DIGI_MAX; i++) {
      DIGI_DRIVER *own = (DIGI_DRIVER *)_unix_digi_driver_list[i].driver;
      library_digi_own[n - 1] = own;
      library_digi[n - 1] = *own;
      library_digi[n - 1].init = library_digi_init;
      library_digi[n - 1].exit = library_digi_exit;
      digi_list[n] = { _unix_digi_driver_list[i].id, &library_digi[n - 1],
                       _unix_digi_driver_list[i].autodetect };
      n++;
   }
   digi_list[n] = { 0, NULL, 0 };
}

/* ---- the system driver ---- */

static void sys_exit(void);

/* SDL is no use here: the library's X11 system comes next. */
static int refuse(void)
{
   sdl_close_window();
   if (previous_io_error)
      XSetIOErrorHandler(previous_io_error);
   previous_io_error = NULL;
   SDL_QuitSubSystem(SDL_INIT_VIDEO);
   video_started = 0;
   return -1;
}

static int sys_init(void)
{
   if (config_names_other_gfx()) {
      ustrzcpy(allegro_error, ALLEGRO_ERROR_SIZE, "gfx_card names a driver of another system");
      return -1;
   }

   /* Without a display to name, SDL would look for one on its own (and
    * Wayland's client library complains on stderr where there is none). */
   if (!getenv("DISPLAY") && !getenv("WAYLAND_DISPLAY"))
      return -1;
   SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
   if (!video_started && SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
      return -1;
   video_started = 1;
   const char *video = SDL_GetCurrentVideoDriver();
   int desktop = 0;
   for (const char *name : desktop_video)
      desktop |= video && strcmp(video, name) == 0;
   if (!desktop)
      return refuse();
   if (strcmp(video, "x11") == 0 && !previous_io_error)
      previous_io_error = XSetIOErrorHandler(display_io_error);

   const int windowed = get_config_id("graphics", "gfx_card", GFX_AUTODETECT) == GFX_SDL_WINDOW;
   if (!sdl_open_window(windowed))
      return refuse();

   _unix_driver_lists_init();
   _unix_load_modules(SYSTEM_SDL);
   modules_loaded = 1;
   build_digi_list();
   return 0;
}

static void sys_exit(void)
{
   if (modules_loaded) {
      if (bg_started) {
         _unix_bg_man->exit();
         bg_started = 0;
      }
      _unix_unload_modules();
      _unix_driver_lists_shutdown();
      modules_loaded = 0;
   }
   /* The window goes; SDL's video (the display's connection, the GL driver
    * under the renderer) stays until the process ends: unloading the driver
    * at exit only costs time, and the handler stays for the connection. */
   sdl_close_window();
}

static void sys_set_window_title(const char *name)
{
   char title[256];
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
   return digi_list;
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
