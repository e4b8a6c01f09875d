/* display.cpp - the graphics drivers of the Windows backend: the frame in
 * the library's window, scaled by the largest whole factor that fits and
 * centred on black, through GDI.
 *
 *   WINW  a window (the default): it opens at the largest whole multiple of
 *         640x480 that fits the desktop's work area with its frame (2x on a
 *         1920x1080 desktop) and can be resized or maximised at will
 *   WINF  fullscreen: a borderless window over the whole monitor, the
 *         desktop's mode kept (no mode switch), the pointer hidden
 * Alt+Enter switches between the two.  [windows] scale = height fills the
 * height instead of whole factors (4:3 kept, the pixels sharp).
 *
 * The screen is src/rules' memory screen, 640x480 RGB565, the pixel layout
 * of moxu-capture's frames.  A blit to it is the frame's end: the frame is
 * widened to 32 bits through a 65,536-entry table and stretched into the
 * window nearest-neighbour (StretchDIBits, COLORONCOLOR), the border is
 * painted only when the window's size changed.  The window's thread repaints the last
 * frame when the window is exposed (WM_PAINT through the library); a lock
 * keeps it off the frame while the program's thread writes it.
 *
 * vsync() waits for the desktop compositor's next frame (DwmFlush) where
 * there is one (Windows Vista on; under Wine it returns at once), and
 * counts retrace_count once a call, as moxu-capture's does.  pace.cpp
 * trusts the wait when it really waits and keeps the time when it does not;
 * get_refresh_rate() is the display's rate as Windows reports it.
 */
#include "windows_backend.h"

#include <cstring>

#include <allegro/internal/aintern.h>
#include <allegro/platform/aintwin.h>

#include "memory_screen.h"

static unsigned int frame_rgb[FRAME_W * FRAME_H];         /* the last frame, XRGB8888 */
static unsigned int rgb_of[65536];                        /* RGB565 -> XRGB8888 */
static BITMAPINFO frame_info;
static CRITICAL_SECTION paint_lock;    /* frame_rgb and drawing, between the threads */
static int lock_made = 0;
static int screen_up = 0;              /* a mode of ours is set */
static int fill_height = 0;
static int fullscreen = 0;
static RECT window_place;              /* the window look's place, for Alt+Enter back */
static int painted_w = -1, painted_h = -1;   /* the client size the border was drawn for */
static HRESULT (WINAPI *dwm_flush)(void) = NULL;

#define WINDOW_STYLE (WS_OVERLAPPEDWINDOW | WS_VISIBLE)
#define FULLSCREEN_STYLE (WS_POPUP | WS_VISIBLE)

/* The rows of 5 and 6 bits widened as 8-bit displays and screenshots
 * expect: the top bits repeated into the low ones. */
static void make_table(void)
{
   for (int p = 0; p < 65536; p++) {
      const unsigned r = (p >> 11) & 31, g = (p >> 5) & 63, b = p & 31;
      rgb_of[p] = ((r << 3 | r >> 2) << 16) | ((g << 2 | g >> 4) << 8) | (b << 3 | b >> 2);
   }
}

/* The frame (and the border, when `whole` or the size changed) into the
 * window; paint_lock held. */
static void draw(HDC dc, int whole)
{
   HWND wnd = win_get_window();
   RECT client;
   if (!GetClientRect(wnd, &client))
      return;
   const int w = client.right, h = client.bottom;
   const fit_rect r = fit_frame(w, h, FRAME_W, FRAME_H, fill_height);
   if (whole || w != painted_w || h != painted_h) {
      HBRUSH black = (HBRUSH)GetStockObject(BLACK_BRUSH);
      const RECT border[4] = {
         { 0, 0, w, r.y },                         /* above */
         { 0, r.y + r.h, w, h },                   /* below */
         { 0, r.y, r.x, r.y + r.h },               /* left */
         { r.x + r.w, r.y, w, r.y + r.h },         /* right */
      };
      for (const RECT &b : border)
         if (b.right > b.left && b.bottom > b.top)
            FillRect(dc, &b, black);
      painted_w = w;
      painted_h = h;
   }
   if (r.w > 0 && r.h > 0) {
      SetStretchBltMode(dc, COLORONCOLOR);
      StretchDIBits(dc, r.x, r.y, r.w, r.h, 0, 0, FRAME_W, FRAME_H, frame_rgb, &frame_info,
                    DIB_RGB_COLORS, SRCCOPY);
   }
}

/* The window's thread: the window was exposed. */
static void repaint(RECT *)
{
   if (!lock_made)
      return;
   EnterCriticalSection(&paint_lock);
   HDC dc = GetDC(win_get_window());
   if (dc) {
      draw(dc, 1);
      ReleaseDC(win_get_window(), dc);
   }
   LeaveCriticalSection(&paint_lock);
}

static void present(void)
{
   EnterCriticalSection(&paint_lock);
   for (int i = 0; i < FRAME_W * FRAME_H; i++)
      frame_rgb[i] = rgb_of[memory_screen_pixels[i]];
   HDC dc = GetDC(win_get_window());
   if (dc) {
      draw(dc, 0);
      ReleaseDC(win_get_window(), dc);
   }
   LeaveCriticalSection(&paint_lock);
}

static WIN_GFX_DRIVER window_hooks = {
   TRUE,                   /* has_backing_store: the last frame is kept here */
   NULL, NULL,             /* switch_in, switch_out */
   NULL, NULL,             /* enter_sysmode, exit_sysmode */
   NULL, NULL,             /* move, iconify */
   repaint
};

/* The largest whole multiple of the frame whose window, frame and all,
 * fits the desktop's work area; 1 at least. */
static RECT window_rect_for_work_area(HWND wnd)
{
   RECT work;
   SystemParametersInfo(SPI_GETWORKAREA, 0, &work, 0);
   RECT rect = { 0, 0, 0, 0 };
   for (int k = 1;; k++) {
      RECT next = { 0, 0, FRAME_W * k, FRAME_H * k };
      AdjustWindowRect(&next, WINDOW_STYLE & ~WS_VISIBLE, FALSE);
      const int w = next.right - next.left, h = next.bottom - next.top;
      if (k > 1 && (w > work.right - work.left || h > work.bottom - work.top))
         break;
      const int x = work.left + (work.right - work.left - w) / 2;
      const int y = work.top + (work.bottom - work.top - h) / 2;
      rect = { x, y, x + w, y + h };
   }
   (void)wnd;
   return rect;
}

static void show_fullscreen(HWND wnd)
{
   MONITORINFO monitor;
   monitor.cbSize = sizeof(monitor);
   GetMonitorInfo(MonitorFromWindow(wnd, MONITOR_DEFAULTTONEAREST), &monitor);
   const RECT &m = monitor.rcMonitor;
   SetWindowLongPtr(wnd, GWL_STYLE, FULLSCREEN_STYLE);
   SetWindowPos(wnd, HWND_TOP, m.left, m.top, m.right - m.left, m.bottom - m.top,
                SWP_FRAMECHANGED | SWP_SHOWWINDOW);
}

static void show_window(HWND wnd, const RECT &place)
{
   SetWindowLongPtr(wnd, GWL_STYLE, WINDOW_STYLE);
   SetWindowPos(wnd, HWND_NOTOPMOST, place.left, place.top, place.right - place.left,
                place.bottom - place.top, SWP_FRAMECHANGED | SWP_SHOWWINDOW);
}

/* Alt+Enter, on the window's thread (system.cpp). */
void windows_toggle_fullscreen(void)
{
   if (!screen_up)
      return;
   HWND wnd = win_get_window();
   if (fullscreen) {
      fullscreen = 0;
      show_window(wnd, window_place);
   } else {
      GetWindowRect(wnd, &window_place);
      fullscreen = 1;
      show_fullscreen(wnd);
   }
   InvalidateRect(wnd, NULL, FALSE);
}

/* The display's share of the window's messages, on the window's thread. */
int windows_window_message(HWND wnd, UINT message, WPARAM, LPARAM, int *result)
{
   if (!screen_up)
      return 1;
   switch (message) {
      case WM_ERASEBKGND:       /* the border and the frame cover it all */
         *result = 1;
         return 0;
      case WM_SIZE:
         InvalidateRect(wnd, NULL, FALSE);
         return 1;
      case WM_SETCURSOR:
         if (fullscreen) {
            SetCursor(NULL);
            *result = 1;
            return 0;
         }
         return 1;
   }
   return 1;
}

static BITMAP *open_screen(int w, int h, int v_w, int v_h, int color_depth, int full)
{
   GFX_DRIVER *driver = full ? &gfx_windows_fullscreen : &gfx_windows_window;
   BITMAP *b = memory_screen_open(driver, w, h, v_w, v_h, color_depth,
                                  get_config_text("Resolution not supported"), present);
   if (!b)
      return NULL;
   driver->windowed = !full;
   memset(frame_rgb, 0, sizeof(frame_rgb));

   make_table();
   memset(&frame_info, 0, sizeof(frame_info));
   frame_info.bmiHeader.biSize = sizeof(frame_info.bmiHeader);
   frame_info.bmiHeader.biWidth = FRAME_W;
   frame_info.bmiHeader.biHeight = -FRAME_H;      /* top-down */
   frame_info.bmiHeader.biPlanes = 1;
   frame_info.bmiHeader.biBitCount = 32;
   frame_info.bmiHeader.biCompression = BI_RGB;
   if (!lock_made) {
      InitializeCriticalSection(&paint_lock);
      lock_made = 1;
   }
   fill_height = ustricmp(get_config_string("windows", "scale", "whole"), "height") == 0;

   HMODULE dwm = LoadLibraryA("dwmapi.dll");
   dwm_flush = dwm ? (HRESULT (WINAPI *)(void))(void *)GetProcAddress(dwm, "DwmFlush") : NULL;
   DEVMODE mode;
   memset(&mode, 0, sizeof(mode));
   mode.dmSize = sizeof(mode);
   if (EnumDisplaySettings(NULL, ENUM_CURRENT_SETTINGS, &mode) && mode.dmDisplayFrequency > 1)
      _set_current_refresh_rate(mode.dmDisplayFrequency);

   HWND wnd = win_get_window();
   window_place = window_rect_for_work_area(wnd);
   painted_w = painted_h = -1;
   fullscreen = full;
   screen_up = 1;
   win_gfx_driver = &window_hooks;
   /* A self-running demo plays on behind other windows. */
   set_display_switch_mode(SWITCH_BACKGROUND);
   if (full)
      show_fullscreen(wnd);
   else
      show_window(wnd, window_place);
   SetForegroundWindow(wnd);
   win_grab_input();
   return b;
}

static BITMAP *window_init(int w, int h, int v_w, int v_h, int color_depth)
{
   return open_screen(w, h, v_w, v_h, color_depth, 0);
}

static BITMAP *fullscreen_init(int w, int h, int v_w, int v_h, int color_depth)
{
   return open_screen(w, h, v_w, v_h, color_depth, 1);
}

static void screen_exit(BITMAP *)
{
   screen_up = 0;
   win_gfx_driver = NULL;
   _set_current_refresh_rate(0);
   ShowWindow(win_get_window(), SW_HIDE);
}

static void screen_vsync(void)
{
   retrace_count++;
   if (dwm_flush)
      dwm_flush();
}

/* The window's is marked windowed when its mode is set. */
GFX_DRIVER gfx_windows_window =
   MEMORY_SCREEN_GFX_DRIVER(GFX_WINDOWS_WINDOW, "Window, scaled", window_init, screen_exit,
                            screen_vsync);
GFX_DRIVER gfx_windows_fullscreen =
   MEMORY_SCREEN_GFX_DRIVER(GFX_WINDOWS_FULLSCREEN, "Fullscreen, scaled", fullscreen_init,
                            screen_exit, screen_vsync);
