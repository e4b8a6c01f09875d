/* display_lost.cpp - the X server going away while the demo plays.
 *
 * Xlib's own answer to a lost connection is exit(), from whichever thread
 * noticed: often from inside vsync(), while the library's input thread sits
 * in another X call.  exit() then runs the library's exit handler, which
 * waits for a lock that thread holds, and the demo hangs; or a second
 * thread trips over the broken connection and aborts.  Nothing is left to
 * restore once the server is gone (the window went with it), so the demo
 * ends right there: one line on stderr and status 1, without exit handlers.
 */
#include <unistd.h>
#include <X11/Xlib.h>

#include "moxu.h"

#define DISPLAY_LOST_STATUS 1

void display_went_away(void)
{
   static const char line[] = "MOXU vs WORLD: the display went away\n";
   ssize_t written = write(STDERR_FILENO, line, sizeof line - 1);
   (void)written;
   _exit(DISPLAY_LOST_STATUS);
}

static int display_lost(Display *)
{
   display_went_away();
   return 0;
}

void watch_display(void)
{
   XSetIOErrorHandler(display_lost);
}
