/* input.cpp - the browser keyboard driver: the page's key events.
 *
 * The page (moxu_page.js) queues its keydown and keyup events as the
 * library's scancodes (KEY_*: the page maps KeyboardEvent.code by the key's
 * place on the keyboard), and web_pump_keys(), from vsync() once a frame,
 * hands every queued event in order to the library's _handle_key_press()
 * and _handle_key_release(), so key[] and keyboard_lowlevel_callback see
 * each one, as on the desktop.  A key pressed and released between two
 * pumps keeps its release until the next pump, so the frame loop, which
 * reads key[] once a frame, still sees the tap.  The page keeps to itself
 * what is the page's: F (fullscreen), and Escape while the browser is in
 * fullscreen (it leaves fullscreen first); the close control on the page
 * queues an Escape.
 */
#include <cstring>

#include "web.h"
#include <allegro/internal/aintern.h>

#define RELEASE 512                    /* web_next_key(): code + this is a release */

static unsigned char release_due[KEY_MAX];   /* released in the pump that pressed it */

static int kbd_init(void)
{
   memset(release_due, 0, sizeof(release_due));
   return 0;
}

static void kbd_exit(void)
{
}

void web_pump_keys(void)
{
   unsigned char pressed_now[KEY_MAX];
   memset(pressed_now, 0, sizeof(pressed_now));
   for (int k = 1; k < KEY_MAX; k++)
      if (release_due[k]) {
         release_due[k] = 0;
         _handle_key_release(k);
      }
   for (int event = web_next_key(); event >= 0; event = web_next_key()) {
      const int code = event % RELEASE;
      if (code <= 0 || code >= KEY_MAX)
         continue;
      if (event >= RELEASE) {
         if (pressed_now[code])
            release_due[code] = 1;
         else
            _handle_key_release(code);
      }
      else {
         pressed_now[code] = 1;
         release_due[code] = 0;
         _handle_key_press(code == KEY_ESC ? 27 : 0, code);
      }
   }
}

KEYBOARD_DRIVER keyboard_web = {
   KEYBOARD_WEB, "", "", "Page keys",
   FALSE,                  /* autorepeat: off, so no repeat timer is asked for */
   kbd_init, kbd_exit,
   NULL,                   /* poll: none, the pump runs from vsync() */
   NULL, NULL, NULL, NULL, NULL, NULL
};
