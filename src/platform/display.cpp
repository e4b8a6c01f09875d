/* display.cpp - the SDL graphics drivers: a screen bitmap in memory, shown
 * in an SDL window scaled by whole factors on black.
 *
 * Two drivers of the library's kind, tried in this order by autodetection
 * and named by [graphics] gfx_card:
 *   SDLF  fullscreen on the desktop's own mode: never a mode switch
 *   SDLW  a resizable window, at first the largest whole multiple of the
 *         screen that fits the desktop's work area
 * Alt+Enter switches between the two looks; the pointer is hidden while
 * fullscreen.  The window is made, hidden, by the system driver at start-up
 * (sdl_open_window), so that a window SDL cannot open sends the library to
 * its own X11 drivers before any of these is chosen; set_gfx_mode picks the
 * way to present and shows it, GFX_TEXT hides it.
 *
 * The screen: a memory bitmap of the size asked for, at 15, 16 or 32 bits,
 * in an SDL texture format's layout (RGB555, RGB565, XRGB8888; the driver
 * sets the library's shifts, and everything loaded after the mode is
 * converted to them).  blit() from a memory bitmap to the screen is the
 * frame's end (the screen's own copy of the vtable is hooked, as the
 * library's drivers do).  The frame is drawn into fit_frame()'s rectangle of
 * the drawable's pixels, nearest-neighbour, on black: pixel-exact on HiDPI
 * desktops too.  [sdl] scale = height fills the height instead (the shape
 * kept; default: whole).
 *
 * Two ways to present, chosen once at set_gfx_mode ([sdl] renderer = auto,
 * gl or surface; auto by default):
 *   gl       SDL's GL renderer: the frame is a texture, each present clears
 *            to black and draws it scaled.  Where a GPU drives GL this is
 *            the cheap way, and the only one with a vsync.
 *   surface  the window's own surface (SDL's framebuffer without GL, MIT-SHM
 *            on X11): the layer converts the frame's changed box from its
 *            15/16-bit pixels to the surface's through a table (or shifts,
 *            at 32 bits), scales it by whole factors with row copies and
 *            updates only that rectangle; the black border is drawn only
 *            when the surface is new (shown, resized, Alt+Enter).  No GL is
 *            loaded, so no GL threads.
 * auto takes surface where GL could only be a software rasteriser: an X
 * server that offers no direct rendering (neither DRI3, DRI2 nor NVIDIA's
 * GLX), or a GL renderer whose GL_RENDERER names llvmpipe, softpipe or
 * swrast (that renderer is dropped again), or no GL renderer at all.
 *
 * Time.  On the gl path the driver asks for swap-interval-1 presents and
 * times sixteen of them (vsync_period()):
 *   - real vsync: vsync() presents the frame blitted last and holds it the
 *     retraces hold_next() says (one per frame at about 60 Hz, exactly 2, 3,
 *     4 at 120, 180, 240 Hz, the nearest retrace to its due time at other
 *     rates, and below 60 Hz the frames whose successor is due by the same
 *     retrace are not shown at all), each present waiting for its retrace;
 *     vsync() so waits for the display and the caller's pacer lets it lead;
 *   - none (the surface path, Xvfb, a GL without swap control): vsync()
 *     returns at once, which tells the caller's pacer to keep the time, and
 *     each blit to the screen is presented at once, unless it is the same
 *     picture as the one on screen and the window needs nothing (it was not
 *     exposed, resized or switched since).
 * vsync() also takes the window's events (input.cpp) and adds one to
 * retrace_count, once a frame, as moxu-capture's does: the library's voice
 * allocator ages voices by it, so the live mix steals the voices the
 * recording steals.  get_refresh_rate() stays 0: the frames come at 60 a
 * second whatever the display's rate.  With a vsync a frame's sound goes to
 * the queue when vsync() shows (or drops) the frame, not at its blit
 * (frame_sound.cpp).
 */
#include <chrono>
#include <cstdint>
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

enum { PRESENT_GL, PRESENT_SURFACE };

/* The part of the frame that changed: columns [x0, x1), rows [y0, y1). */
struct box {
   int x0, y0, x1, y1;
};

static int present_path = PRESENT_SURFACE;
static SDL_Texture *texture = NULL;
static unsigned char *screen_pixels = NULL;
static unsigned char *shown_pixels = NULL; /* the frame as last handed to SDL */
static int screen_w, screen_h, screen_pitch, screen_depth;
static int texture_stale = 0;     /* blitted since the frame was last handed to SDL */
static int redraw_due = 0;        /* the whole window, border and all, at the next present */
static int exposed = 0;           /* the server painted parts of the window black */
static int resized = 0;           /* shown or resized: the GL path draws all again */
static int fresh_black = 0;       /* just shown, all black from the server, nothing drawn */
static SDL_Surface *surface = NULL; /* the window's surface drawn into last */
static int surface_w, surface_h;
static Uint32 surface_format = SDL_PIXELFORMAT_UNKNOWN; /* the one to_surface is made for */
static Uint32 *to_surface = NULL; /* 15/16-bit pixel -> the surface's pixel */
static Uint32 *surface_line = NULL; /* one converted source row */
static int *source_column = NULL; /* picture column -> frame column, when not a whole factor */
static int fullscreen = 0;
static int fill_height = 0;
static int window_w = 640, window_h = 480; /* the window's size when not fullscreen */
static double retrace_period = 0; /* s; 0: presents do not wait for a retrace */
static frame_hold hold;
static int frames_to_drop = 0;    /* frames below 60 Hz that are composed but not shown */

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

/* ---- what changed ---- */

/* The box of the screen that differs from what SDL was handed last, copied
 * over into shown_pixels; 0 when nothing differs. */
static int take_changes(box *b)
{
   const int bytes = screen_pitch / screen_w;
   b->x0 = screen_w;
   b->x1 = 0;
   b->y0 = -1;
   b->y1 = 0;
   for (int y = 0; y < screen_h; y++) {
      const unsigned char *now_row = screen_pixels + (size_t)y * screen_pitch;
      unsigned char *shown_row = shown_pixels + (size_t)y * screen_pitch;
      if (memcmp(now_row, shown_row, screen_pitch) == 0)
         continue;
      int first = 0, last = screen_pitch;
      while (now_row[first] == shown_row[first])
         first++;
      while (now_row[last - 1] == shown_row[last - 1])
         last--;
      if (first / bytes < b->x0)
         b->x0 = first / bytes;
      if ((last + bytes - 1) / bytes > b->x1)
         b->x1 = (last + bytes - 1) / bytes;
      if (b->y0 < 0)
         b->y0 = y;
      b->y1 = y + 1;
      memcpy(shown_row, now_row, screen_pitch);
   }
   return b->y0 >= 0;
}

static void take_all(box *b)
{
   memcpy(shown_pixels, screen_pixels, (size_t)screen_h * screen_pitch);
   *b = { 0, 0, screen_w, screen_h };
}

/* ---- the surface path ---- */

/* Bit replication, as the GL path's texture formats widen a channel. */
static Uint32 widen(Uint32 v, int bits)
{
   return bits >= 8 ? v : (v << (8 - bits)) | (v >> (2 * bits - 8));
}

static Uint32 surface_pixel(const SDL_PixelFormat *f, Uint32 r, Uint32 g, Uint32 b)
{
   return ((r >> f->Rloss) << f->Rshift) | ((g >> f->Gloss) << f->Gshift) |
          ((b >> f->Bloss) << f->Bshift) | f->Amask;
}

/* The 15/16-bit table, made once per surface format. */
static void build_table(const SDL_PixelFormat *f)
{
   const int g_bits = screen_depth == 16 ? 6 : 5;
   for (Uint32 v = 0; v < 65536; v++) {
      const Uint32 r = widen((v >> (g_bits + 5)) & 31, 5);
      const Uint32 g = widen((v >> 5) & ((1u << g_bits) - 1), g_bits);
      const Uint32 b = widen(v & 31, 5);
      to_surface[v] = surface_pixel(f, r, g, b);
   }
}

/* Columns [x0, x1) of frame row y, in the surface's pixels. */
static void convert_row(const SDL_PixelFormat *f, int y, int x0, int x1, Uint32 *out)
{
   const unsigned char *row = screen_pixels + (size_t)y * screen_pitch;
   if (screen_depth != 32) {
      const Uint16 *p = (const Uint16 *)row;
      for (int x = x0; x < x1; x++)
         *out++ = to_surface[p[x]];
   }
   else if (f->format == SDL_PIXELFORMAT_RGB888 || f->format == SDL_PIXELFORMAT_ARGB8888) {
      memcpy(out, (const Uint32 *)row + x0, (size_t)(x1 - x0) * 4);
   }
   else {
      const Uint32 *p = (const Uint32 *)row;
      for (int x = x0; x < x1; x++)
         *out++ = surface_pixel(f, (p[x] >> 16) & 255, (p[x] >> 8) & 255, p[x] & 255);
   }
}

/* n pixels of `line`, each k times, at dest (2, 3 or 4 bytes a pixel). */
static void widen_line(unsigned char *dest, int bpp, const Uint32 *line, int n, int k)
{
   if (bpp == 4) {
      Uint32 *d = (Uint32 *)dest;
      if (k == 1) {
         memcpy(d, line, (size_t)n * 4);
      }
      else if (k == 2) {
         for (int i = 0; i < n; i++, d += 2)
            d[0] = d[1] = line[i];
      }
      else {
         for (int i = 0; i < n; i++)
            for (int j = 0; j < k; j++)
               *d++ = line[i];
      }
   }
   else if (bpp == 2) {
      Uint16 *d = (Uint16 *)dest;
      for (int i = 0; i < n; i++)
         for (int j = 0; j < k; j++)
            *d++ = (Uint16)line[i];
   }
   else {
      for (int i = 0; i < n; i++)
         for (int j = 0; j < k; j++, dest += bpp)
            memcpy(dest, &line[i], bpp);   /* little-endian: the low bytes */
   }
}

/* The changed box b of the frame into the surface at the picture's place r;
 * answers the rectangle of the surface it drew. */
static SDL_Rect draw_box(SDL_Surface *s, const fit_rect &r, const box &b)
{
   const int bpp = s->format->BytesPerPixel;
   unsigned char *pixels = (unsigned char *)s->pixels;
   const int k = r.w / screen_w;
   if (r.w == k * screen_w && r.h == k * screen_h) {
      /* Whole factor: each row once, widened, then copied k - 1 times. */
      const SDL_Rect d = { r.x + b.x0 * k, r.y + b.y0 * k, (b.x1 - b.x0) * k,
                           (b.y1 - b.y0) * k };
      for (int y = b.y0; y < b.y1; y++) {
         unsigned char *first = pixels + (size_t)(r.y + y * k) * s->pitch + (size_t)d.x * bpp;
         convert_row(s->format, y, b.x0, b.x1, surface_line);
         widen_line(first, bpp, surface_line, b.x1 - b.x0, k);
         for (int i = 1; i < k; i++)
            memcpy(first + (size_t)i * s->pitch, first, (size_t)d.w * bpp);
      }
      return d;
   }
   /* Any other size (fill the height, or smaller than the frame): the whole
    * picture again, each pixel from the frame pixel under its centre. */
   int last_y = -1;
   for (int dy = 0; dy < r.h; dy++) {
      unsigned char *out = pixels + (size_t)(r.y + dy) * s->pitch + (size_t)r.x * bpp;
      const int y = (int)(((2LL * dy + 1) * screen_h) / (2LL * r.h));
      if (y == last_y) {
         memcpy(out, out - s->pitch, (size_t)r.w * bpp);
         continue;
      }
      last_y = y;
      convert_row(s->format, y, 0, screen_w, surface_line);
      for (int dx = 0; dx < r.w; dx++)
         memcpy(out + (size_t)dx * bpp, &surface_line[source_column[dx]], bpp);
   }
   return { r.x, r.y, r.w, r.h };
}

static void present_surface(void)
{
   SDL_Surface *s = SDL_GetWindowSurface(sdl_window);
   if (!s || s->w <= 0 || s->h <= 0)
      return;
   const fit_rect r = fit_frame(s->w, s->h, screen_w, screen_h, fill_height);
   if (s != surface || s->w != surface_w || s->h != surface_h ||
       s->format->format != surface_format) {
      if (s->format->format != surface_format)
         build_table(s->format);
      surface = s;
      surface_w = s->w;
      surface_h = s->h;
      surface_format = s->format->format;
      free(source_column);
      source_column = (int *)malloc(sizeof(int) * (r.w > 0 ? r.w : 1));
      for (int dx = 0; dx < r.w; dx++)
         source_column[dx] = (int)(((2LL * dx + 1) * screen_w) / (2LL * r.w));
      if (!fresh_black)
         redraw_due = 1;
   }
   box b;
   if (fresh_black && !redraw_due) {
      /* Just shown: the server painted the whole window black (its
       * background), so what is on screen is a black frame, and only what
       * differs from black is drawn and sent; the rest of the surface is
       * never touched (at 7680x4320 it is 132 MB). */
      memset(shown_pixels, 0, (size_t)screen_h * screen_pitch);
      fresh_black = exposed = 0;
      if (!take_changes(&b))
         return;
   }
   else if (fresh_black || exposed) {
      /* Painted black by the server: the whole picture again (the border
       * is black already, and parts of the surface may never have been
       * drawn, so only the picture's rectangle is sent). */
      fresh_black = exposed = 0;
      if (!redraw_due) {
         take_all(&b);
         const SDL_Rect d = draw_box(s, r, b);
         SDL_UpdateWindowSurfaceRects(sdl_window, &d, 1);
         return;
      }
   }
   if (redraw_due) {
      /* The border only: the picture covers the rest, and a new surface's
       * pages are touched once. */
      const Uint32 black = SDL_MapRGB(s->format, 0, 0, 0);
      const SDL_Rect border[] = {
         { 0, 0, s->w, r.y }, { 0, r.y + r.h, s->w, s->h - r.y - r.h },
         { 0, r.y, r.x, r.h }, { r.x + r.w, r.y, s->w - r.x - r.w, r.h },
      };
      for (const SDL_Rect &side : border)
         if (side.w > 0 && side.h > 0)
            SDL_FillRect(s, &side, black);
      take_all(&b);
   }
   else if (!take_changes(&b)) {
      return;
   }
   if (r.w <= 0 || r.h <= 0) {   /* a window too small for a picture: border only */
      SDL_UpdateWindowSurface(sdl_window);
      redraw_due = 0;
      return;
   }
   const SDL_Rect d = draw_box(s, r, b);
   if (redraw_due)
      SDL_UpdateWindowSurface(sdl_window);
   else
      SDL_UpdateWindowSurfaceRects(sdl_window, &d, 1);
   redraw_due = 0;
}

/* ---- the GL path ---- */

/* always: present even an unchanged frame (vsync's holds, the calibration). */
static void present_gl(int always)
{
   if (!texture)
      return;
   int changed = 0;
   if (texture_stale || redraw_due) {
      /* A new texture's pixels are undefined: the first upload is whole. */
      box b;
      if (redraw_due)
         take_all(&b);
      if ((changed = redraw_due || take_changes(&b))) {
         const SDL_Rect rect = { b.x0, b.y0, b.x1 - b.x0, b.y1 - b.y0 };
         const int bytes = screen_pitch / screen_w;
         SDL_UpdateTexture(texture, &rect, screen_pixels + (size_t)b.y0 * screen_pitch +
                           (size_t)b.x0 * bytes, screen_pitch);
      }
   }
   if (!changed && !redraw_due && !always)
      return;
   int out_w = 0, out_h = 0;
   SDL_GetRendererOutputSize(sdl_renderer, &out_w, &out_h);
   const fit_rect r = fit_frame(out_w, out_h, screen_w, screen_h, fill_height);
   const SDL_Rect dest = { r.x, r.y, r.w, r.h };
   SDL_SetRenderDrawColor(sdl_renderer, 0, 0, 0, 255);
   SDL_RenderClear(sdl_renderer);
   SDL_RenderCopy(sdl_renderer, texture, NULL, &dest);
   SDL_RenderPresent(sdl_renderer);
   redraw_due = 0;
}

static void present(int always)
{
   if (present_path == PRESENT_GL) {
      redraw_due |= exposed | resized;
      exposed = resized = fresh_black = 0;
      present_gl(always);
   }
   else if (texture_stale || redraw_due || exposed) {
      present_surface();
   }
   texture_stale = 0;
}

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
static const char *renderer_asked(void)
{
   return get_config_string("sdl", "renderer", "auto");
}

/* The GL renderer may be taken: asked for, or auto where GL could run on a
 * GPU (or where it cannot be told). */
static int gl_possible(void)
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
      sdl_guard_connection(ConnectionNumber(display));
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

static void drop_renderer(void)
{
   if (texture)
      SDL_DestroyTexture(texture);
   texture = NULL;
   if (sdl_renderer)
      SDL_DestroyRenderer(sdl_renderer);
   sdl_renderer = NULL;
}

void sdl_close_window(void)
{
   display_guard guard;
   x_window_going();
   give_back_focus();
   drop_renderer();
   if (sdl_window) {
      SDL_DelEventWatch(watch_window, NULL);
      SDL_DestroyWindow(sdl_window);
   }
   sdl_window = NULL;
   surface = NULL;
}

/* The GL renderer, unless GL here draws on the CPU; 1 when it is made.
 * checked: a software GL_RENDERER refuses it too. */
static int open_renderer(int checked)
{
   if (!sdl_renderer)
      sdl_renderer = SDL_CreateRenderer(sdl_window, -1, 0);
   if (!sdl_renderer)
      return 0;
   SDL_RendererInfo info;
   if (!checked)
      return 1;
   if (SDL_GetRendererInfo(sdl_renderer, &info) != 0 || strncmp(info.name, "opengl", 6) != 0) {
      drop_renderer();   /* SDL's software renderer: no GL at all */
      return 0;
   }
   typedef const unsigned char *(*get_string_fn)(unsigned int);
   get_string_fn get_string = (get_string_fn)SDL_GL_GetProcAddress("glGetString");
   const char *name = get_string ? (const char *)get_string(0x1F01 /* GL_RENDERER */) : NULL;
   static const char *const software[] = { "llvmpipe", "softpipe", "swrast" };
   for (const char *soft : software)
      if (!name || strstr(name, soft)) {
         drop_renderer();
         return 0;
      }
   return 1;
}

/* [sdl] renderer = gl | surface | auto: the way to present, once a mode. */
static int choose_path(void)
{
   if (!gl_possible() || !(SDL_GetWindowFlags(sdl_window) & SDL_WINDOW_OPENGL))
      return PRESENT_SURFACE;
   const int auto_chosen = ustricmp(renderer_asked(), "gl") != 0;
   return open_renderer(auto_chosen) ? PRESENT_GL : PRESENT_SURFACE;
}

/* Presents wait for the retrace only where the GL underneath does swap
 * control and the presents then keep a retrace's cadence. */
static double calibrate_vsync(void)
{
   SDL_RendererInfo info;
   if (present_path != PRESENT_GL || SDL_GetRendererInfo(sdl_renderer, &info) != 0 ||
       strncmp(info.name, "opengl", 6) != 0)
      return 0;
   present(1);
   if (SDL_GL_SetSwapInterval(1) != 0)
      return 0;
   double times[CALIBRATION_PRESENTS];
   for (int i = 0; i < CALIBRATION_PRESENTS; i++) {
      present(1);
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
      present(0);
}

static void free_screen(void)
{
   free(screen_pixels);
   free(shown_pixels);
   screen_pixels = shown_pixels = NULL;
}

static BITMAP *open_screen(int windowed, int w, int h, int v_w, int v_h, int depth)
{
   display_guard guard;
   int f = -1;
   for (int i = 0; i < (int)(sizeof(pixel_formats) / sizeof(pixel_formats[0])); i++)
      if (pixel_formats[i].depth == depth)
         f = i;
   if (f < 0 || w <= 0 || h <= 0 || v_w > w || v_h > h || !sdl_window) {
      ustrzcpy(allegro_error, ALLEGRO_ERROR_SIZE, "SDL screen: 15, 16 or 32 bits, no scrolling");
      return NULL;
   }
   present_path = choose_path();
   if (present_path == PRESENT_GL) {
      texture = SDL_CreateTexture(sdl_renderer, pixel_formats[f].format,
                                  SDL_TEXTUREACCESS_STREAMING, w, h);
      if (!texture) {
         ustrzcpy(allegro_error, ALLEGRO_ERROR_SIZE, SDL_GetError());
         return NULL;
      }
      SDL_SetTextureScaleMode(texture, SDL_ScaleModeNearest);
   }
   else if (x_display(NULL)) {
      /* The window's framebuffer without GL: SDL would otherwise make it a
       * texture of a GL renderer, llvmpipe and its threads included.  (Only
       * X11 has one: elsewhere SDL's own way stays.) */
      SDL_SetHintWithPriority(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0", SDL_HINT_OVERRIDE);
   }

   const int bytes = (depth + 7) / 8;
   screen_w = w;
   screen_h = h;
   screen_depth = depth;
   screen_pitch = w * bytes;
   screen_pixels = (unsigned char *)calloc((size_t)h, (size_t)screen_pitch);
   shown_pixels = (unsigned char *)calloc((size_t)h, (size_t)screen_pitch);
   if (present_path == PRESENT_SURFACE && !to_surface) {
      to_surface = (Uint32 *)malloc(sizeof(Uint32) * 65536);
      surface_line = (Uint32 *)malloc(sizeof(Uint32) * 4096);
   }
   BITMAP *b = screen_pixels && shown_pixels && w <= 4096 &&
               (present_path == PRESENT_GL || (to_surface && surface_line))
                  ? _make_bitmap(w, h, (uintptr_t)screen_pixels, gfx_driver, depth, screen_pitch)
                  : NULL;
   if (!b) {
      free_screen();
      drop_renderer();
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
   /* On X11 the server paints the window black wherever it shows it anew,
    * so the surface path starts from a black window without sending one. */
   Window xwindow;
   Display *display = x_display(&xwindow);
   if (display && present_path == PRESENT_SURFACE)
      XSetWindowBackground(display, xwindow, BlackPixel(display, DefaultScreen(display)));
   SDL_ShowWindow(sdl_window);
   if (display)
      follow_screen(display);
   surface = NULL;
   surface_format = SDL_PIXELFORMAT_UNKNOWN;   /* the table follows the depth too */
   redraw_due = 1;
   exposed = resized = 0;
   texture_stale = 1;
   frames_to_drop = 0;
   /* Mapped just now with a black background: nothing need be sent but the
    * first frame's own pixels (the first present gets the new surface). */
   if (display && present_path == PRESENT_SURFACE) {
      fresh_black = 1;
      redraw_due = 0;
   }
   retrace_period = calibrate_vsync();
   hold_begin(&hold, retrace_period);
   /* With a vsync a frame shows at the next vsync(): its sound waits. */
   sound_hold_chunks(retrace_period != 0);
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
      present(1);
   sound_hold_chunks(0);
   /* The renderer goes with the mode: the next set_gfx_mode chooses again. */
   drop_renderer();
   if (sdl_window) {
      x_window_going();
      give_back_focus();
      SDL_HideWindow(sdl_window);
   }
   surface = NULL;
   free_screen();
   retrace_period = 0;
}

static void gfx_vsync(void)
{
   display_guard guard;
   sdl_pump_events();
   retrace_count++;
   if (retrace_period == 0)
      return;
   /* Below 60 Hz: a frame whose successor is due by the same retrace is
    * composed (its sounds started) but not shown. */
   if (frames_to_drop > 0) {
      frames_to_drop--;
      sound_frame_shown();
      return;
   }
   present(1);
   sound_frame_shown();
   const int held = hold_next(&hold, now());
   frames_to_drop = hold.drop;
   for (int i = 1; i < held; i++)
      present(1);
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
