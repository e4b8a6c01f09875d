/* window.cpp - the demo's SDL window on X11: made and destroyed here, its
 * looks (fullscreen or a window, and where), the input focus it takes and
 * gives back, and the guard on the X connection.
 *
 * The window is made, hidden, by the system driver at start-up
 * (sdl_open_window), so that a window SDL cannot open sends the library to
 * its own X11 drivers before any graphics driver is chosen; set_gfx_mode
 * shows it (sdl_show_window), GFX_TEXT hides it, allegro_exit destroys it
 * (sdl_destroy_window, once the renderer on it has gone: display.cpp's
 * sdl_display_close()).  It is made for GL from the start where the GL
 * renderer may come (gl_possible()): SDL would otherwise remake the window
 * under the renderer.
 *
 * Two looks: fullscreen on the desktop's own mode (never a mode switch),
 * the pointer hidden; or a resizable window, at first the largest whole
 * multiple of the screen that fits the desktop's work area.  Alt+Enter
 * switches between them (sdl_toggle_fullscreen, which the graphics driver
 * calls when the events ask for it), and fullscreen follows the X screen
 * when its size changes (sdl_screen_resized).
 *
 * While a display_guard lives, a crash inside the display's libraries (Mesa's
 * GLX does not check its replies) once the X server has gone ends the
 * process as the server's going does (display_went_away()); any other crash
 * goes to the handler that was there.
 */
#include <cstring>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>

#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "sdl_layer.h"

SDL_Window *sdl_window = NULL;
int fullscreen = 0;
int window_w = 640, window_h = 480;
int exposed = 0;
int resized = 0;

/* The X server's input focus before the window first showed: SDL sets the
 * focus to its window where no window manager does (RevertToNone, so it
 * would be None after the window), and gives it back when it closes. */
static Window focus_before = PointerRoot;
static int focus_revert_before = RevertToPointerRoot;

/* ---- the X server going away ---- */

static int connection_fd = -1;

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

/* ---- the window ---- */

/* The window shown, uncovered, resized: what it shows must be drawn again.
 * Watched as SDL queues the events, so input.cpp's pump needs no part in it. */
static int watch_window(void *, SDL_Event *e)
{
   if (e->type != SDL_WINDOWEVENT)
      return 0;
   /* The surface path sees a new size in a new surface; SDL also reports
    * the size unchanged once the window is mapped. */
   if (e->window.event == SDL_WINDOWEVENT_EXPOSED)
      exposed = 1;
   else if (e->window.event == SDL_WINDOWEVENT_SHOWN ||
            e->window.event == SDL_WINDOWEVENT_SIZE_CHANGED ||
            e->window.event == SDL_WINDOWEVENT_RESIZED)
      resized = 1;
   return 0;
}

/* The window look's first size: the largest whole multiple of the screen
 * that fits the work area (the desktop less its panels). */
static void default_window_size(int w, int h)
{
   SDL_Rect area;
   int k = 1;
   if (SDL_GetDisplayUsableBounds(SDL_GetWindowDisplayIndex(sdl_window), &area) == 0)
      while (w * (k + 1) <= area.w && h * (k + 1) <= area.h)
         k++;
   window_w = w * k;
   window_h = h * k;
}

static Display *x_display(Window *window);

/* ---- the window's look: fullscreen or a window, and where ---- */

/* Where SDL's video is X11 the look is set straight through Xlib: SDL's
 * own calls (SDL_SetWindowBordered, _Position, _Size, _Fullscreen) each
 * wait up to 100 ms for the window manager or the server to answer, 40 to
 * 110 ms a toggle in all, and the frame loop stood still that long.  Here
 * the requests are made, flushed and not waited for: SDL hears of the new
 * size as the window's ConfigureNotify, in the next frame's events, and
 * the present in between still fits the old size.  SDL is never told of
 * the fullscreen state (it holds none), so it never restores or minimises
 * on its own.  Elsewhere (Wayland) SDL's calls do it.
 *
 * Fullscreen is a borderless window over the display plus the window
 * manager's fullscreen state: without a window manager the first is all
 * there is, so the demo follows the screen itself when its size changes
 * (xrandr, a nested server's host window resized: the root window's
 * ConfigureNotify, which SDL 2 does not pass on as a display change). */

static int root_w = 0, root_h = 0;       /* the X screen's size, as last heard */

static struct {
   Atom motif_hints, state, state_fullscreen;
} atoms;

/* The display the window is on: SDL's bounds, or with one display on X11
 * the screen as it is now (SDL's bounds keep the size it started with). */
static void display_area(SDL_Rect *area)
{
   const int index = SDL_GetWindowDisplayIndex(sdl_window);
   if (SDL_GetDisplayBounds(index < 0 ? 0 : index, area) != 0)
      *area = { 0, 0, 640, 480 };
   if (root_w > 0 && SDL_GetNumVideoDisplays() == 1)
      *area = { 0, 0, root_w, root_h };
}

static int x_set_look(int full, const SDL_Rect &r)
{
   Window window;
   Display *display = x_display(&window);
   if (!display)
      return 0;
   if (!atoms.state) {
      atoms.motif_hints = XInternAtom(display, "_MOTIF_WM_HINTS", False);
      atoms.state = XInternAtom(display, "_NET_WM_STATE", False);
      atoms.state_fullscreen = XInternAtom(display, "_NET_WM_STATE_FULLSCREEN", False);
   }
   /* flags (decorations given), functions, decorations, input mode, status */
   long hints[5] = { 2, 0, full ? 0 : 1, 0, 0 };
   XChangeProperty(display, window, atoms.motif_hints, atoms.motif_hints, 32, PropModeReplace,
                   (unsigned char *)hints, 5);
   if (SDL_GetWindowFlags(sdl_window) & SDL_WINDOW_SHOWN) {
      /* A mapped window asks the window manager (EWMH: remove 0, add 1). */
      XEvent e;
      memset(&e, 0, sizeof(e));
      e.xclient.type = ClientMessage;
      e.xclient.window = window;
      e.xclient.message_type = atoms.state;
      e.xclient.format = 32;
      e.xclient.data.l[0] = full ? 1 : 0;
      e.xclient.data.l[1] = (long)atoms.state_fullscreen;
      e.xclient.data.l[3] = 1;
      XSendEvent(display, DefaultRootWindow(display), False,
                 SubstructureNotifyMask | SubstructureRedirectMask, &e);
   }
   else if (full) {
      XChangeProperty(display, window, atoms.state, XA_ATOM, 32, PropModeReplace,
                      (unsigned char *)&atoms.state_fullscreen, 1);
   }
   else {
      XDeleteProperty(display, window, atoms.state);
   }
   XMoveResizeWindow(display, window, r.x, r.y, (unsigned)r.w, (unsigned)r.h);
   XFlush(display);
   return 1;
}

void enter_fullscreen(void)
{
   SDL_Rect area;
   display_area(&area);
   if (!x_set_look(1, area)) {
      SDL_SetWindowBordered(sdl_window, SDL_FALSE);
      SDL_SetWindowPosition(sdl_window, area.x, area.y);
      SDL_SetWindowSize(sdl_window, area.w, area.h);
      SDL_SetWindowFullscreen(sdl_window, SDL_WINDOW_FULLSCREEN_DESKTOP);
   }
   SDL_ShowCursor(SDL_DISABLE);
   fullscreen = 1;
}

void leave_fullscreen(void)
{
   SDL_Rect area;
   display_area(&area);
   const SDL_Rect r = { area.x + (area.w - window_w) / 2, area.y + (area.h - window_h) / 2,
                        window_w, window_h };
   if (!x_set_look(0, r)) {
      SDL_SetWindowFullscreen(sdl_window, 0);
      SDL_SetWindowBordered(sdl_window, SDL_TRUE);
      SDL_SetWindowSize(sdl_window, window_w, window_h);
      SDL_SetWindowPosition(sdl_window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
   }
   SDL_ShowCursor(SDL_ENABLE);
   fullscreen = 0;
}

void sdl_toggle_fullscreen(void)
{
   if (fullscreen) {
      leave_fullscreen();
   }
   else {
      /* The window's size as the user left it; but just after a switch
       * SDL may not have heard of the window's size yet, and still hold
       * the fullscreen one, which is no window size to go back to. */
      SDL_Rect area;
      display_area(&area);
      int w = 0, h = 0;
      SDL_GetWindowSize(sdl_window, &w, &h);
      if (w > 0 && h > 0 && (w < area.w || h < area.h)) {
         window_w = w;
         window_h = h;
      }
      enter_fullscreen();
   }
}

/* The X screen took a new size (its root window's ConfigureNotify); 1 when
 * it is a new one, which fullscreen follows. */
int sdl_screen_resized(int w, int h)
{
   if (w == root_w && h == root_h)
      return 0;
   root_w = w;
   root_h = h;
   return 1;
}

/* The screen's size and its changes come as the root window's
 * ConfigureNotify, which SDL hands on as SDL_SYSWMEVENT (input.cpp).  Made
 * again once the window shows: SDL selects its own events on the root
 * window meanwhile, and a selection replaces the client's last one. */
static void follow_screen(Display *display)
{
   const Window root = DefaultRootWindow(display);
   XWindowAttributes attributes;
   if (!XGetWindowAttributes(display, root, &attributes))
      return;
   root_w = attributes.width;
   root_h = attributes.height;
   XSelectInput(display, root, attributes.your_event_mask | StructureNotifyMask);
   SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
}

static Display *x_display(Window *window)
{
   SDL_SysWMinfo info;
   SDL_VERSION(&info.version);
   if (!sdl_window || !SDL_GetWindowWMInfo(sdl_window, &info) || info.subsystem != SDL_SYSWM_X11)
      return NULL;
   if (window)
      *window = info.info.x11.window;
   return info.info.x11.display;
}

/* GL that a GPU can drive reaches it through the X server's DRI3 or DRI2,
 * or NVIDIA's own GLX; without them Mesa's GLX can only draw on the CPU. */
static int x_server_renders_direct(Display *display)
{
   static const char *const direct[] = { "DRI3", "DRI2", "NV-GLX" };
   int opcode, event, error;
   for (const char *name : direct)
      if (XQueryExtension(display, name, &opcode, &event, &error))
         return 1;
   return 0;
}

/* [sdl] renderer: what the configuration asks for. */
const char *renderer_asked(void)
{
   return get_config_string("sdl", "renderer", "auto");
}

/* The GL renderer may be taken: asked for, or auto where GL could run on a
 * GPU (or where it cannot be told). */
int gl_possible(void)
{
   const char *asked = renderer_asked();
   if (ustricmp(asked, "surface") == 0)
      return 0;
   if (ustricmp(asked, "gl") == 0)
      return 1;
   Display *display = x_display(NULL);
   return !display || x_server_renders_direct(display);
}

int sdl_open_window(int windowed)
{
   const Uint32 flags = SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
   sdl_window = SDL_CreateWindow("", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 640, 480,
                                 flags);
   if (!sdl_window)
      return 0;
   display_guard guard;
   if (Display *display = x_display(NULL))
      connection_fd = ConnectionNumber(display);
   /* A window for GL from the start where the renderer may come: SDL would
    * otherwise remake the window under the renderer.  Only the library is
    * loaded by it, no GL context made. */
   if (gl_possible()) {
      SDL_Window *gl = SDL_CreateWindow("", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                        640, 480, flags | SDL_WINDOW_OPENGL);
      if (gl) {
         SDL_DestroyWindow(sdl_window);
         sdl_window = gl;
      }
   }
   /* The window that stays: its destruction now ends the demo. */
   if (Display *display = x_display(NULL)) {
      x_watch_window();
      follow_screen(display);
   }
   SDL_AddEventWatch(watch_window, NULL);
   if (windowed)
      leave_fullscreen();
   else
      enter_fullscreen();
   if (Display *display = x_display(NULL))
      XGetInputFocus(display, &focus_before, &focus_revert_before);
   return 1;
}

/* Before the window is hidden: a focused window that goes sends the focus
 * where SDL's RevertToNone says. */
static void give_back_focus(void)
{
   Window ours, focus;
   int revert;
   if (Display *display = x_display(&ours)) {
      XGetInputFocus(display, &focus, &revert);
      if (focus == ours)
         XSetInputFocus(display, focus_before, focus_revert_before, CurrentTime);
   }
}

/* The demo lets the window go: errors on it are no longer the window
 * going away, and the focus goes back where it was. */
void sdl_window_going(void)
{
   x_window_going();
   give_back_focus();
}

void sdl_destroy_window(void)
{
   if (sdl_window) {
      SDL_DelEventWatch(watch_window, NULL);
      SDL_DestroyWindow(sdl_window);
   }
   sdl_window = NULL;
}

/* SDL's video is X11's: the window's look and the screen's size go
 * through Xlib. */
int sdl_on_x11(void)
{
   return x_display(NULL) != NULL;
}

/* set_gfx_mode's: the window in the look asked for, the size of its
 * window look for a w x h screen, shown; with black_background the X
 * server paints it black wherever it shows it anew.  1 on X11. */
int sdl_show_window(int windowed, int w, int h, int black_background)
{
   default_window_size(w, h);
   if (windowed)
      leave_fullscreen();
   else
      enter_fullscreen();
   Window xwindow;
   Display *display = x_display(&xwindow);
   if (display && black_background)
      XSetWindowBackground(display, xwindow, BlackPixel(display, DefaultScreen(display)));
   SDL_ShowWindow(sdl_window);
   if (display)
      follow_screen(display);
   return display != NULL;
}

/* GFX_TEXT: the window goes out of sight, and the focus back where it was. */
void sdl_hide_window(void)
{
   if (sdl_window) {
      sdl_window_going();
      SDL_HideWindow(sdl_window);
   }
}
