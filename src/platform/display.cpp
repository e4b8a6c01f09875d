/* display.cpp - the SDL graphics drivers: a screen bitmap in memory, shown
 * in an SDL window scaled by whole factors on black.
 *
 * Two drivers of the library's kind, tried in this order by autodetection
 * and named by [graphics] gfx_card:
 *   SDLF  fullscreen on the desktop's own mode: never a mode switch
 *   SDLW  a resizable window, at first the largest whole multiple of the
 *         screen that fits the desktop's work area
 * Alt+Enter switches between the two looks; the pointer is hidden while
 * fullscreen.  The window and its renderer are made by the system driver at
 * start-up (sdl_open_window), so that a window SDL cannot open sends the
 * library to its own X11 drivers before any of these is chosen; set_gfx_mode
 * shows it, GFX_TEXT hides it.
 *
 * The screen: a memory bitmap of the size asked for, at 15, 16 or 32 bits,
 * in an SDL texture format's layout (RGB555, RGB565, XRGB8888; the driver
 * sets the library's shifts, and everything loaded after the mode is
 * converted to them).  blit() from a memory bitmap to the screen is the
 * frame's end (the screen's own copy of the vtable is hooked, as the
 * library's drivers do).  Each present clears the drawable to black and
 * draws the screen into fit_frame()'s rectangle of the drawable's pixels,
 * nearest-neighbour: pixel-exact on HiDPI desktops too.  [sdl] scale =
 * height fills the height instead (the shape kept; default: whole).
 *
 * Time.  At set_gfx_mode the driver asks for swap-interval-1 presents and
 * times sixteen of them (vsync_period()):
 *   - real vsync: vsync() presents the frame blitted last and holds it the
 *     retraces hold_next() says (one per frame at about 60 Hz, exactly 2, 3,
 *     4 at 120, 180, 240 Hz, the nearest retrace to its due time at other
 *     rates), each present waiting for its retrace; vsync() so waits for
 *     the display and the caller's pacer lets it lead;
 *   - none (Xvfb, a GL without swap control, a software renderer): vsync()
 *     returns at once, which tells the caller's pacer to keep the time, and
 *     each blit to the screen is presented at once.
 * vsync() also takes the window's events (input.cpp) and adds one to
 * retrace_count, once a frame, as moxu-capture's does: the library's voice
 * allocator ages voices by it, so the live mix steals the voices the
 * recording steals.  get_refresh_rate() stays 0: the frames come at 60 a
 * second whatever the display's rate.
 */
#include <chrono>
#include <cstdlib>
#include <cstring>

#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "platform.h"
#include <allegro/internal/aintern.h>

#define CALIBRATION_PRESENTS 16

static const struct {
   int depth;
   Uint32 format;
   int r_shift, g_shift, b_shift;
} pixel_formats[] = {
   { 15, SDL_PIXELFORMAT_RGB555, 10, 5, 0 },
   { 16, SDL_PIXELFORMAT_RGB565, 11, 5, 0 },
   { 32, SDL_PIXELFORMAT_RGB888, 16, 8, 0 },
};

static SDL_Texture *texture = NULL;
static unsigned char *screen_pixels = NULL;
static int screen_w, screen_h, screen_pitch;
static int texture_stale = 0;     /* blitted since the texture was last filled */
static int fullscreen = 0;
static int fill_height = 0;
static int window_w = 640, window_h = 480; /* the window's size when not fullscreen */
static double retrace_period = 0; /* s; 0: presents do not wait for a retrace */
static frame_hold hold;

/* The X server's input focus before the window first showed: SDL sets the
 * focus to its window where no window manager does (RevertToNone, so it
 * would be None after the window), and gives it back when it closes. */
static Window focus_before = PointerRoot;
static int focus_revert_before = RevertToPointerRoot;

static void (*library_blit_from_memory)(BITMAP *, BITMAP *, int, int, int, int, int, int);

static double now(void)
{
   return std::chrono::duration<double>(
      std::chrono::steady_clock::now().time_since_epoch()).count();
}

static void present(void)
{
   if (!texture)
      return;
   if (texture_stale) {
      SDL_UpdateTexture(texture, NULL, screen_pixels, screen_pitch);
      texture_stale = 0;
   }
   int out_w = 0, out_h = 0;
   SDL_GetRendererOutputSize(sdl_renderer, &out_w, &out_h);
   const fit_rect r = fit_frame(out_w, out_h, screen_w, screen_h, fill_height);
   const SDL_Rect dest = { r.x, r.y, r.w, r.h };
   SDL_SetRenderDrawColor(sdl_renderer, 0, 0, 0, 255);
   SDL_RenderClear(sdl_renderer);
   SDL_RenderCopy(sdl_renderer, texture, NULL, &dest);
   SDL_RenderPresent(sdl_renderer);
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

static void enter_fullscreen(void)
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

static void leave_fullscreen(void)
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
   if (!screen_pixels)
      return;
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

/* The X screen took a new size (its root window's ConfigureNotify). */
void sdl_screen_resized(int w, int h)
{
   if (w == root_w && h == root_h)
      return;
   root_w = w;
   root_h = h;
   if (fullscreen && screen_pixels)
      enter_fullscreen();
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

int sdl_open_window(int windowed)
{
   sdl_window = SDL_CreateWindow("", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 640, 480,
                                 SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE |
                                 SDL_WINDOW_ALLOW_HIGHDPI);
   if (!sdl_window)
      return 0;
   display_guard guard;
   Window ours;
   if (Display *display = x_display(&ours)) {
      sdl_guard_connection(ConnectionNumber(display));
      x_watch_window(ours);
      follow_screen(display);
   }
   sdl_renderer = SDL_CreateRenderer(sdl_window, -1, 0);
   if (!sdl_renderer) {
      SDL_DestroyWindow(sdl_window);
      sdl_window = NULL;
      return 0;
   }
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

void sdl_close_window(void)
{
   display_guard guard;
   x_window_going();
   give_back_focus();
   if (sdl_renderer)
      SDL_DestroyRenderer(sdl_renderer);
   if (sdl_window)
      SDL_DestroyWindow(sdl_window);
   sdl_renderer = NULL;
   sdl_window = NULL;
}

/* Presents wait for the retrace only where the GL underneath does swap
 * control and the presents then keep a retrace's cadence. */
static double calibrate_vsync(void)
{
   SDL_RendererInfo info;
   if (SDL_GetRendererInfo(sdl_renderer, &info) != 0 || strncmp(info.name, "opengl", 6) != 0)
      return 0;
   present();
   if (SDL_GL_SetSwapInterval(1) != 0)
      return 0;
   double times[CALIBRATION_PRESENTS];
   for (int i = 0; i < CALIBRATION_PRESENTS; i++) {
      present();
      times[i] = now();
   }
   SDL_DisplayMode mode;
   const int rate = SDL_GetWindowDisplayMode(sdl_window, &mode) == 0 ? mode.refresh_rate : 0;
   const double period = vsync_period(times, CALIBRATION_PRESENTS, rate);
   if (period == 0)
      SDL_GL_SetSwapInterval(0);
   return period;
}

/* blit(memory bitmap, screen): the frame is out. */
static void present_blit(BITMAP *source, BITMAP *dest, int source_x, int source_y,
                         int dest_x, int dest_y, int width, int height)
{
   display_guard guard;
   library_blit_from_memory(source, dest, source_x, source_y, dest_x, dest_y, width, height);
   texture_stale = 1;
   if (retrace_period == 0)
      present();
}

static BITMAP *open_screen(int windowed, int w, int h, int v_w, int v_h, int depth)
{
   display_guard guard;
   int f = -1;
   for (int i = 0; i < (int)(sizeof(pixel_formats) / sizeof(pixel_formats[0])); i++)
      if (pixel_formats[i].depth == depth)
         f = i;
   if (f < 0 || w <= 0 || h <= 0 || v_w > w || v_h > h || !sdl_renderer) {
      ustrzcpy(allegro_error, ALLEGRO_ERROR_SIZE, "SDL screen: 15, 16 or 32 bits, no scrolling");
      return NULL;
   }
   texture = SDL_CreateTexture(sdl_renderer, pixel_formats[f].format,
                               SDL_TEXTUREACCESS_STREAMING, w, h);
   if (!texture) {
      ustrzcpy(allegro_error, ALLEGRO_ERROR_SIZE, SDL_GetError());
      return NULL;
   }
   SDL_SetTextureScaleMode(texture, SDL_ScaleModeNearest);

   const int bytes = (depth + 7) / 8;
   screen_w = w;
   screen_h = h;
   screen_pitch = w * bytes;
   screen_pixels = (unsigned char *)calloc((size_t)h, (size_t)screen_pitch);
   BITMAP *b = screen_pixels ? _make_bitmap(w, h, (uintptr_t)screen_pixels, gfx_driver, depth,
                                            screen_pitch) : NULL;
   if (!b) {
      free(screen_pixels);
      screen_pixels = NULL;
      SDL_DestroyTexture(texture);
      texture = NULL;
      return NULL;
   }
   if (depth == 15) {
      _rgb_r_shift_15 = pixel_formats[f].r_shift;
      _rgb_g_shift_15 = pixel_formats[f].g_shift;
      _rgb_b_shift_15 = pixel_formats[f].b_shift;
   }
   else if (depth == 16) {
      _rgb_r_shift_16 = pixel_formats[f].r_shift;
      _rgb_g_shift_16 = pixel_formats[f].g_shift;
      _rgb_b_shift_16 = pixel_formats[f].b_shift;
   }
   else {
      _rgb_r_shift_32 = pixel_formats[f].r_shift;
      _rgb_g_shift_32 = pixel_formats[f].g_shift;
      _rgb_b_shift_32 = pixel_formats[f].b_shift;
      _rgb_a_shift_32 = 24;
   }
   library_blit_from_memory = b->vtable->blit_from_memory;
   b->vtable->blit_from_memory = present_blit;
   gfx_driver->w = w;
   gfx_driver->h = h;
   gfx_driver->vid_mem = (long)h * screen_pitch;

   fill_height = ustricmp(get_config_string("sdl", "scale", "whole"), "height") == 0;
   default_window_size(w, h);
   if (windowed)
      leave_fullscreen();
   else
      enter_fullscreen();
   SDL_ShowWindow(sdl_window);
   if (Display *display = x_display(NULL))
      follow_screen(display);
   texture_stale = 1;
   retrace_period = calibrate_vsync();
   hold_begin(&hold, retrace_period);
   return b;
}

static BITMAP *fullscreen_init(int w, int h, int v_w, int v_h, int depth)
{
   return open_screen(0, w, h, v_w, v_h, depth);
}

static BITMAP *window_init(int w, int h, int v_w, int v_h, int depth)
{
   return open_screen(1, w, h, v_w, v_h, depth);
}

static void gfx_exit(BITMAP *b)
{
   (void)b;
   display_guard guard;
   /* With vsync the frame blitted last is shown by the next vsync(), and
    * there is none after the loop's last frame. */
   if (retrace_period != 0 && texture_stale)
      present();
   if (texture)
      SDL_DestroyTexture(texture);
   if (sdl_window) {
      x_window_going();
      give_back_focus();
      SDL_HideWindow(sdl_window);
   }
   texture = NULL;
   free(screen_pixels);
   screen_pixels = NULL;
   retrace_period = 0;
}

static void gfx_vsync(void)
{
   display_guard guard;
   sdl_pump_events();
   retrace_count++;
   if (retrace_period == 0)
      return;
   present();
   const int held = hold_next(&hold, now());
   for (int i = 1; i < held; i++)
      present();
}

#define SDL_GFX_DRIVER(id, name, init, windowed)                                  \
   {                                                                               \
      id, "", "", name, init, gfx_exit,                                            \
      NULL,                   /* scroll */                                         \
      gfx_vsync,                                                                   \
      NULL,                   /* set_palette: 15 bits and up */                    \
      NULL, NULL, NULL,       /* request_scroll, poll_scroll, triple buffer */     \
      NULL, NULL, NULL, NULL, /* video bitmaps */                                  \
      NULL, NULL,             /* system bitmaps */                                 \
      NULL, NULL, NULL, NULL, /* mouse */                                          \
      NULL, NULL, NULL, NULL, /* drawing_mode, save/restore state, blender */      \
      NULL,                   /* fetch_mode_list */                                \
      0, 0,                   /* size: set by init */                              \
      TRUE,                   /* linear */                                         \
      0, 0, 0, 0,                                                                  \
      windowed                                                                     \
   }

GFX_DRIVER gfx_sdl_fullscreen = SDL_GFX_DRIVER(GFX_SDL_FULLSCREEN, "SDL fullscreen",
                                               fullscreen_init, FALSE);
GFX_DRIVER gfx_sdl_window = SDL_GFX_DRIVER(GFX_SDL_WINDOW, "SDL window", window_init, TRUE);
