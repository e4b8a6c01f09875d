/* system.cpp - the system driver and the driver lists of the Windows
 * backend.
 *
 * The system driver is the library's DirectX one (its window, the window's
 * thread, display switching, mutexes, messages), with three changes: the
 * sound drivers it offers are ours first, then the library's (its DirectX
 * driver hands out a list built at run time, so the program's own
 * _digi_driver_list would never be read); it offers no MIDI driver, as
 * moxu-capture offers none (the demo plays no MIDI, the library's DIGMID
 * would take mixer voices, and opening Windows' MIDI mapper costs start-up
 * time); and the graphics drivers are this program's _gfx_driver_list.  The keyboard is the library's
 * DirectInput one without its software key repeat, which would start the
 * library's timer thread: that thread counts retrace_count at 70 Hz, and the
 * library's voice allocator ages voices by retrace_count, which here counts
 * presented frames as in moxu-capture (display.cpp), so the same voices are
 * stolen in both mixes.
 *
 * The window's keys of our own come to windows_window_message() (through
 * the library's win_set_msg_pre_proc) on the window's thread: Alt+Enter
 * switches between window and fullscreen, Alt+F4 closes the window (the
 * close button's callback: the demo ends as on Escape).  The library
 * swallows every key message for DirectInput's sake, so Windows itself
 * never sees Alt+F4.
 */
#include "windows_backend.h"

#include <allegro/internal/aintern.h>
#include <allegro/platform/aintwin.h>

static _DRIVER_INFO digi_drivers[32];

/* Ours first; then the library's list, built on first use. */
static _DRIVER_INFO *windows_digi_drivers(void)
{
   if (!digi_drivers[0].driver) {
      int n = 0;
      digi_drivers[n++] = { DIGI_WINDOWS, &digi_windows, TRUE };
      const _DRIVER_INFO *library = _get_win_digi_driver_list();
      for (int i = 0; library && library[i].driver && n < 31; i++)
         digi_drivers[n++] = library[i];
      digi_drivers[n] = { 0, NULL, 0 };
   }
   return digi_drivers;
}

static _DRIVER_INFO no_midi_drivers[] = {
   { 0, NULL, 0 }
};

static _DRIVER_INFO *windows_midi_drivers(void)
{
   return no_midi_drivers;
}

static SYSTEM_DRIVER windows_system(void)
{
   SYSTEM_DRIVER driver = system_directx;
   driver.gfx_drivers = NULL;
   driver.digi_drivers = windows_digi_drivers;
   driver.midi_drivers = windows_midi_drivers;
   return driver;
}

static KEYBOARD_DRIVER windows_keyboard(void)
{
   KEYBOARD_DRIVER driver = keyboard_directx;
   driver.autorepeat = FALSE;
   return driver;
}

/* Copied from the library's drivers before main(): they are constant data. */
static SYSTEM_DRIVER system_windows = windows_system();
static KEYBOARD_DRIVER keyboard_windows = windows_keyboard();

_DRIVER_INFO _system_driver_list[] = {
   { SYSTEM_DIRECTX, &system_windows, TRUE },
   { SYSTEM_NONE, &system_none, FALSE },
   { 0, NULL, 0 }
};

_DRIVER_INFO _keyboard_driver_list[] = {
   { KEYBOARD_DIRECTX, &keyboard_windows, TRUE },
   { 0, NULL, 0 }
};

/* Autodetection takes the window; fullscreen is asked for by name
 * (gfx_card = WINF) or by Alt+Enter; the library's DirectDraw drivers
 * follow, by name or when ours cannot start. */
_DRIVER_INFO _gfx_driver_list[] = {
   { GFX_WINDOWS_WINDOW, &gfx_windows_window, TRUE },
   { GFX_WINDOWS_FULLSCREEN, &gfx_windows_fullscreen, FALSE },
   GFX_DRIVER_DIRECTX
   { 0, NULL, 0 }
};

/* On the window's thread, before the library's own handling; 0 when the
 * message is handled here (its result in *result). */
static int window_message(HWND wnd, UINT message, WPARAM wparam, LPARAM lparam, int *result)
{
   if (message == WM_SYSKEYDOWN) {
      const bool repeat = (lparam & (1L << 30)) != 0;
      if (wparam == VK_RETURN) {
         if (!repeat)
            windows_toggle_fullscreen();
         *result = 0;
         return 0;
      }
      if (wparam == VK_F4) {
         if (!repeat)
            PostMessage(wnd, WM_CLOSE, 0, 0);
         *result = 0;
         return 0;
      }
   }
   return windows_window_message(wnd, message, wparam, lparam, result);
}

/* Runs before main(): the hook is in place before allegro_init() makes the
 * window. */
static int hook_window(void)
{
   win_set_msg_pre_proc(window_message);
   return 0;
}
[[maybe_unused]] static int window_hooked = hook_window();
