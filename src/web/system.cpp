/* system.cpp - the browser system driver, the driver lists, and the pace.
 *
 * The web build links the library statically, so the program brings the
 * library's driver lists (_system_driver_list and the rest: see
 * tools/web/README.md); they name only this layer's drivers:
 *   system    WEBS, this one
 *   graphics  WEBG (display.cpp): the page's canvas
 *   keyboard  WEBK (input.cpp): the page's key events
 *   sound     WEBA (sound.cpp): the library's mixer played by WebAudio;
 *             without WebAudio install_sound() fails and the demo plays
 *             silently
 *   MIDI      none: a note-stealing MIDI driver would take mixer voices
 * There is no timer driver: nothing of the demo's needs one (the keyboard
 * does not repeat).  No configuration file is read (the page has none to
 * give); the library's defaults stand.
 *
 * allegro_message() shows its text on the page (moxu_library.js), as the
 * desktop's shows a box: "Error loading moxu_data.dat" when the datafile
 * does not load.
 *
 * wait_for_frame(), the demo's pace, is the graphics driver's wait for the
 * retrace that shows the frame, then vsync(): the library's retrace and the
 * page's keys.  The wait sleeps the program (Asyncify) and is called
 * directly, not through the driver's vsync pointer, so only the functions
 * on that path are instrumented.  The shared pacer, src/rules/pace.cpp, is not linked:
 * here every retrace is known (an animation frame), none has to be guessed
 * from how long vsync() took, and its fallback sleep would spin on the
 * page's only thread (a sleep in a page is a busy wait).
 */
#include "moxu.h"
#include "web.h"
#include <allegro/internal/aintern.h>
#include <allegro/platform/aintunix.h>

static int sys_init(void)
{
   return 0;
}

static void sys_exit(void)
{
}

static void sys_message(const char *msg)
{
   web_message(msg);
}

static _DRIVER_INFO *sys_gfx_drivers(void)
{
   static _DRIVER_INFO list[] = {
      { GFX_WEB, &gfx_web, TRUE },
      { 0, NULL, 0 }
   };
   return list;
}

static _DRIVER_INFO *sys_digi_drivers(void)
{
   static _DRIVER_INFO list[] = {
      { DIGI_WEB, &digi_web, TRUE },
      { 0, NULL, 0 }
   };
   return list;
}

static _DRIVER_INFO *sys_midi_drivers(void)
{
   static _DRIVER_INFO list[] = { { 0, NULL, 0 } };
   return list;
}

static _DRIVER_INFO *sys_keyboard_drivers(void)
{
   static _DRIVER_INFO list[] = {
      { KEYBOARD_WEB, &keyboard_web, TRUE },
      { 0, NULL, 0 }
   };
   return list;
}

static SYSTEM_DRIVER system_web = {
   SYSTEM_WEB, "", "", "Web page",
   sys_init, sys_exit,
   NULL,                   /* get_executable_name: "./" */
   NULL,                   /* find_resource: no configuration files */
   NULL, NULL,             /* window title, close button: the page's own */
   sys_message,
   NULL,                   /* assert: the library's default */
   NULL, NULL,             /* console state */
   NULL, NULL, NULL, NULL, NULL, /* bitmaps: plain memory */
   NULL, NULL,             /* palette */
   NULL,                   /* get_vtable: the library's */
   NULL, NULL,             /* display switching */
   NULL, NULL, NULL,       /* desktop depth, resolution, safe mode */
   NULL,                   /* yield_timeslice */
   _unix_create_mutex, _unix_destroy_mutex, _unix_lock_mutex, _unix_unlock_mutex,
   sys_gfx_drivers, sys_digi_drivers, sys_midi_drivers, sys_keyboard_drivers,
   NULL, NULL, NULL        /* mouse, joystick, timer: none */
};

_DRIVER_INFO _system_driver_list[] = {
   { SYSTEM_WEB, &system_web, TRUE },
   { 0, NULL, 0 }
};

_DRIVER_INFO _gfx_driver_list[] = {
   { GFX_WEB, &gfx_web, TRUE },
   { 0, NULL, 0 }
};

_DRIVER_INFO _digi_driver_list[] = {
   { DIGI_WEB, &digi_web, TRUE },
   { 0, NULL, 0 }
};

_DRIVER_INFO _keyboard_driver_list[] = {
   { KEYBOARD_WEB, &keyboard_web, TRUE },
   { 0, NULL, 0 }
};

_DRIVER_INFO _midi_driver_list[] = {
   { 0, NULL, 0 }
};

void wait_for_frame(void)
{
   web_wait_frame();
   vsync();
}
