/* display.cpp - the SDL graphics drivers: a screen bitmap in memory, shown
 * in the SDL window (window.cpp) scaled by whole factors on black.
 *
 * Two drivers of the library's kind, tried in this order by autodetection
 * and named by [graphics] gfx_card:
 *   SDLF  fullscreen on the desktop's own mode: never a mode switch
 *   SDLW  a resizable window, at first the largest whole multiple of the
 *         screen that fits the desktop's work area
 * The window and its looks are window.cpp's; set_gfx_mode picks the way to
 * present and shows the window, GFX_TEXT hides it.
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
 *   surface  the window's own surface (surface.cpp): the changed box,
 *            converted and scaled by whole factors there.  No GL is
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
 * vsync() also takes the window's events (input.cpp reports them; the
 * switches they ask for, Alt+Enter and the screen's new size, are made
 * here) and adds one to retrace_count, once a frame, as moxu-capture's
 * does: the library's voice allocator ages voices by it, so the live mix
 * steals the voices the recording steals.  get_refresh_rate() stays 0: the frames come at 60 a
 * second whatever the display's rate.  With a vsync a frame's sound goes to
 * the queue when vsync() shows (or drops) the frame, not at its blit
 * (src/rules/frame_sound.h).
 */
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "sdl_layer.h"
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

SDL_Renderer *sdl_renderer = NULL;
unsigned char *screen_pixels = NULL;
unsigned char *shown_pixels = NULL;
int screen_w, screen_h, screen_pitch, screen_depth;
int redraw_due = 0;
int fresh_black = 0;
int fill_height = 0;

static int present_path = PRESENT_SURFACE;
static SDL_Texture *texture = NULL;
static int texture_stale = 0;     /* blitted since the frame was last handed to SDL */
static double retrace_period = 0; /* s; 0: presents do not wait for a retrace */
static frame_hold hold;
static int frames_to_drop = 0;    /* frames below 60 Hz that are composed but not shown */

static void (*library_blit_from_memory)(BITMAP *, BITMAP *, int, int, int, int, int, int);

static double now(void)
{
   return std::chrono::duration<double>(
      std::chrono::steady_clock::now().time_since_epoch()).count();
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
      surface_present();
   }
   texture_stale = 0;
}

void sdl_drop_renderer(void)
{
   if (texture)
      SDL_DestroyTexture(texture);
   texture = NULL;
   if (sdl_renderer)
      SDL_DestroyRenderer(sdl_renderer);
   sdl_renderer = NULL;
}

/* allegro_exit, or SDL refused at the start: the window goes, after the
 * renderer on it. */
void sdl_display_close(void)
{
   display_guard guard;
   sdl_window_going();
   sdl_drop_renderer();
   sdl_destroy_window();
   surface_forget();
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
      sdl_drop_renderer();   /* SDL's software renderer: no GL at all */
      return 0;
   }
   typedef const unsigned char *(*get_string_fn)(unsigned int);
   get_string_fn get_string = (get_string_fn)SDL_GL_GetProcAddress("glGetString");
   const char *name = get_string ? (const char *)get_string(0x1F01 /* GL_RENDERER */) : NULL;
   static const char *const software[] = { "llvmpipe", "softpipe", "swrast" };
   for (const char *soft : software)
      if (!name || strstr(name, soft)) {
         sdl_drop_renderer();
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
   else if (sdl_on_x11()) {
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
   const int tables = present_path == PRESENT_GL || surface_tables();
   BITMAP *b = screen_pixels && shown_pixels && w <= 4096 && tables
                  ? _make_bitmap(w, h, (uintptr_t)screen_pixels, gfx_driver, depth, screen_pitch)
                  : NULL;
   if (!b) {
      free_screen();
      sdl_drop_renderer();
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
   /* On X11 the server paints the window black wherever it shows it anew,
    * so the surface path starts from a black window without sending one. */
   const int x11 = sdl_show_window(windowed, w, h, present_path == PRESENT_SURFACE);
   surface_new_mode();
   redraw_due = 1;
   exposed = resized = 0;
   texture_stale = 1;
   frames_to_drop = 0;
   /* Mapped just now with a black background: nothing need be sent but the
    * first frame's own pixels (the first present gets the new surface). */
   if (x11 && present_path == PRESENT_SURFACE) {
      fresh_black = 1;
      redraw_due = 0;
   }
   retrace_period = calibrate_vsync();
   hold_begin(&hold, retrace_period);
   /* With a vsync a frame shows at the next vsync(): its sound waits. */
   frame_sound_hold(retrace_period != 0);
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
   frame_sound_hold(0);
   /* The renderer goes with the mode: the next set_gfx_mode chooses again. */
   sdl_drop_renderer();
   sdl_hide_window();
   surface_forget();
   free_screen();
   retrace_period = 0;
}

/* Once a frame: the window's events (input.cpp reports them, the switches
 * they ask for are made here), then the retrace. */
static void gfx_vsync(void)
{
   display_guard guard;
   sdl_events events;
   sdl_pump_events(&events);
   if (events.screen_w > 0 && sdl_screen_resized(events.screen_w, events.screen_h) &&
       fullscreen)
      enter_fullscreen();
   if (events.toggle)
      sdl_toggle_fullscreen();
   retrace_count++;
   if (retrace_period == 0)
      return;
   /* Below 60 Hz: a frame whose successor is due by the same retrace is
    * composed (its sounds started) but not shown. */
   if (frames_to_drop > 0) {
      frames_to_drop--;
      frame_sound_shown();
      return;
   }
   present(1);
   frame_sound_shown();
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
