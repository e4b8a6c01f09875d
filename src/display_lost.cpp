/* display_lost.cpp - the demo's end when its display or its window goes
 * while it plays.
 *
 * Xlib's own answer to a lost connection is exit(), from whichever thread
 * noticed: often from inside vsync(), while the library's input thread sits
 * in another X call.  exit() then runs the library's exit handler, which
 * waits for a lock that thread holds, and the demo hangs; or a second
 * thread trips over the broken connection and aborts.  Nothing is left to
 * restore once the server is gone (the window went with it), so the demo
 * ends right there: one line on stderr and status 1, without exit handlers.
 * A window destroyed by another client ends the same way, with its own
 * line: the frames have nowhere to go, and every later call on the window
 * would only fail again.
 *
 * Which errors mean this is the desktop layer's business (watch_display(),
 * src/sdl/xerrors.cpp); this file knows no display system, so every
 * build of the demo's code can carry it.
 */
#include <unistd.h>

#include "moxu.h"

#define DISPLAY_LOST_STATUS 1

static void end_now(const char *line, size_t length)
{
   ssize_t written = write(STDERR_FILENO, line, length);
   (void)written;
   _exit(DISPLAY_LOST_STATUS);
}

void display_went_away(void)
{
   static const char line[] = "MOXU vs WORLD: the display went away\n";
   end_now(line, sizeof line - 1);
}

void window_went_away(void)
{
   static const char line[] = "MOXU vs WORLD: the window went away\n";
   end_now(line, sizeof line - 1);
}
