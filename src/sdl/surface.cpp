/* surface.cpp - the surface path: the frame drawn into the window's own
 * surface (SDL's framebuffer without GL, MIT-SHM on X11).
 *
 * surface_present() converts the frame's changed box (take_changes()) from
 * its 15/16-bit pixels to the surface's through a table (or shifts, at 32
 * bits), scales it by whole factors with row copies into fit_frame()'s
 * rectangle and updates only that rectangle; the black border is drawn only
 * when the surface is new (shown, resized, Alt+Enter).  No GL is loaded, so
 * no GL threads.  A window the X server has just shown (fresh_black) or
 * exposed is black where the server painted it, and only the picture is
 * sent again.
 */
#include <cstdlib>
#include <cstring>

#include "sdl_layer.h"

static SDL_Surface *surface = NULL; /* the window's surface drawn into last */
static int surface_w, surface_h;
static Uint32 surface_format = SDL_PIXELFORMAT_UNKNOWN; /* the one to_surface is made for */
static Uint32 *to_surface = NULL; /* 15/16-bit pixel -> the surface's pixel */
static Uint32 *surface_line = NULL; /* one converted source row */
static int *source_column = NULL; /* picture column -> frame column, when not a whole factor */

/* ---- what changed, for both ways to present ---- */

/* The box of the screen that differs from what SDL was handed last, copied
 * over into shown_pixels; 0 when nothing differs. */
int take_changes(box *b)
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

void take_all(box *b)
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

void surface_present(void)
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

/* The next present starts on the window's surface as new. */
void surface_forget(void)
{
   surface = NULL;
}

/* A new mode: the table follows the depth too. */
void surface_new_mode(void)
{
   surface = NULL;
   surface_format = SDL_PIXELFORMAT_UNKNOWN;
}

/* The conversion table and row, made once; 0 when there is no memory. */
int surface_tables(void)
{
   if (!to_surface) {
      to_surface = (Uint32 *)malloc(sizeof(Uint32) * 65536);
      surface_line = (Uint32 *)malloc(sizeof(Uint32) * 4096);
   }
   return to_surface && surface_line;
}
