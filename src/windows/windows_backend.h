/* windows_backend.h - what the files of the Windows backend share.
 *
 * The backend runs the demo's unchanged code on the library's own Windows
 * port (its DirectX system driver: the window and its thread, DirectInput
 * for the keyboard) with drivers of our own where the port's cannot keep
 * the desktop's promises:
 *   system.cpp   the system driver (the library's, with our driver lists)
 *                and the window's keys of our own: Alt+Enter, Alt+F4
 *   display.cpp  the graphics drivers: a window scaled by whole factors,
 *                or fullscreen on the desktop's mode; vsync()
 *   sound.cpp    the digital sound driver: the frames' sound
 *                (src/rules/frame_sound.h) on the output device (WASAPI)
 *   posix.cpp    the runner's POSIX signal calls (compat/)
 * The library's own DirectDraw and DirectSound drivers stay in the lists,
 * chosen by the library's configuration file.
 */
#ifndef WINDOWS_BACKEND_H
#define WINDOWS_BACKEND_H

#include <allegro.h>
#include <winalleg.h>

#include "backend.h"
#include "rules.h"

/* Driver ids, as [graphics] gfx_card and [sound] digi_card name them. */
#define GFX_WINDOWS_WINDOW      AL_ID('W','I','N','W')
#define GFX_WINDOWS_FULLSCREEN  AL_ID('W','I','N','F')
#define DIGI_WINDOWS            AL_ID('W','I','N','A')

/* display.cpp */
extern GFX_DRIVER gfx_windows_window;
extern GFX_DRIVER gfx_windows_fullscreen;
void windows_toggle_fullscreen(void);   /* Alt+Enter; on the window's thread */
int windows_window_message(HWND wnd, UINT message, WPARAM wparam, LPARAM lparam,
                           int *result);  /* display's share of the messages */

/* sound.cpp */
extern DIGI_DRIVER digi_windows;

#endif
