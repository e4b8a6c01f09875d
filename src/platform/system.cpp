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
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <X11/Xlib.h>

#include "moxu.h"
#include "platform.h"
#include <allegro/internal/aintern.h>
#include <allegro/platform/aintunix.h>

SDL_Window *sdl_window = NULL;
SDL_Renderer *sdl_renderer = NULL;
void (*sdl_close_callback)(void) = NULL;

static int video_started = 0;    /* SDL's video is up (it stays up after allegro_exit) */
static int modules_loaded = 0;

/* The only video drivers that are a desktop to draw on. */
static const char *const desktop_video[] = { "x11", "wayland" };

static int config_names_other_gfx(void)
{
   const int card = get_config_id("graphics", "gfx_card", GFX_AUTODETECT);
   return card != GFX_AUTODETECT && card != GFX_SDL_FULLSCREEN && card != GFX_SDL_WINDOW;
}

/* ---- the X server going away ---- */

static int connection_fd = -1;

void sdl_guard_connection(int fd)
{
   connection_fd = fd;
}

/* The server closed its end: the socket reads as end of file, or fails. */
static int connection_broken(void)
{
   if (connection_fd < 0)
      return 0;
   struct pollfd p = { connection_fd, POLLIN, 0 };
   if (poll(&p, 1, 0) <= 0)
      return 0;
   if (p.revents & (POLLERR | POLLHUP | POLLNVAL))
      return 1;
   char c;
   return recv(connection_fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

static const int guarded_signals[] = { SIGSEGV, SIGBUS, SIGABRT };
static struct sigaction guard_previous[3];
static int guard_depth = 0;

static void guard_caught(int sig, siginfo_t *info, void *)
{
   if (connection_broken())
      display_went_away();
   /* Not the server's going: the signal is handed on as if never caught.
    * A fault comes again when the instruction runs again; a signal sent by
    * kill() is sent again, to reach the handler now in place once this one
    * returns. */
   for (int i = 0; i < 3; i++)
      if (guarded_signals[i] == sig)
         sigaction(sig, &guard_previous[i], NULL);
   if (info->si_code <= 0)
      raise(sig);
}

display_guard::display_guard()
{
   if (guard_depth++ == 0) {
      struct sigaction sa;
      memset(&sa, 0, sizeof(sa));
      sa.sa_sigaction = guard_caught;
      sa.sa_flags = SA_SIGINFO;
      sigemptyset(&sa.sa_mask);
      for (int i = 0; i < 3; i++)
         sigaction(guarded_signals[i], &sa, &guard_previous[i]);
   }
}

display_guard::~display_guard()
{
   if (--guard_depth == 0)
      for (int i = 0; i < 3; i++)
         sigaction(guarded_signals[i], &guard_previous[i], NULL);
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

static DIGI_DRIVER *calling;      /* the driver of the sound_call() under way */

static int call_detect(int input, int)
{
   return calling->detect(input);
}

static int call_init(int input, int voices)
{
   return calling->init(input, voices);
}

static int call_exit(int input, int)
{
   calling->exit(input);
   return 0;
}

/* Their detect, init and exit talk to the sound server (ALSA's PulseAudio
 * plugin among others), which may not answer: sound_call() bounds them. */
static int library_digi_detect(int input)
{
   DIGI_DRIVER *own = library_original();
   if (!own || sound_given_up())
      return FALSE;
   calling = own;
   return sound_call(call_detect, input, 0, FALSE);
}

static int library_digi_init(int input, int voices)
{
   DIGI_DRIVER *own = library_original();
   if (!own || sound_given_up())
      return -1;
   if (!bg_started) {
      _unix_bg_man = &_bg_man_pthreads;
      if (_unix_bg_man->init() != 0)
         return -1;
      bg_started = 1;
   }
   calling = own;
   const int r = sound_call(call_init, input, voices, -1);
   /* Drivers keep their voice count in their own struct. */
   digi_driver->voices = own->voices;
   return r;
}

static void library_digi_exit(int input)
{
   DIGI_DRIVER *own = library_original();
   if (own) {
      calling = own;
      sound_call(call_exit, input, 0, 0);
   }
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
      library_digi[n - 1].detect = library_digi_detect;
      library_digi[n - 1].init = library_digi_init;
      library_digi[n - 1].exit = library_digi_exit;
      digi_list[n] = { _unix_digi_driver_list[i].id, &library_digi[n - 1],
                       _unix_digi_driver_list[i].autodetect };
      n++;
   }
   digi_list[n] = { 0, NULL, 0 };
}

/* ---- the library's X11 system, under the program's signal handlers ---- */

/* The library's X11 system installs its own handlers for these at the
 * start of its init (they shut the library down from inside the signal,
 * and abort with a core dump when one lands in an X call: in XOpenDisplay,
 * for one).  The program sets its own before allegro_init() and again
 * after it; in between, while this init runs, the signals wait, and the
 * program's handlers are put back before they come. */
static const int library_caught[] = { SIGINT, SIGQUIT, SIGTERM, SIGABRT, SIGFPE, SIGILL, SIGSEGV };
#define LIBRARY_CAUGHT (int)(sizeof(library_caught) / sizeof(library_caught[0]))

static int (*xwin_own_init)(void) = NULL;

/* Its sound drivers are alsa-lib's users too (sound_quiet_alsa()). */
static int xwin_init(void)
{
   struct sigaction kept[LIBRARY_CAUGHT];
   sigset_t held, was;
   sigemptyset(&held);
   for (int i = 0; i < LIBRARY_CAUGHT; i++) {
      sigaction(library_caught[i], NULL, &kept[i]);
      sigaddset(&held, library_caught[i]);
   }
   pthread_sigmask(SIG_BLOCK, &held, &was);
   sound_quiet_alsa();
   const int r = xwin_own_init();
   for (int i = 0; i < LIBRARY_CAUGHT; i++)
      sigaction(library_caught[i], &kept[i], NULL);
   pthread_sigmask(SIG_SETMASK, &was, NULL);
   return r;
}

/* Before main(): [system] system = XWIN goes to that driver straight away. */
static const int xwin_wrapped = (xwin_own_init = system_xwin.init, system_xwin.init = xwin_init, 1);

/* ---- the system driver ---- */

static void sys_exit(void);

/* SDL is no use here: the library's X11 system comes next. */
static int refuse(void)
{
   sdl_close_window();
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
   build_digi_list();
   return 0;
}

static void sys_exit(void)
{
   display_guard guard;
   /* A sound driver left stuck in a call may hold the background thread
    * (joined by its exit) and runs code of a module: both stay. */
   if (modules_loaded && !sound_given_up()) {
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
