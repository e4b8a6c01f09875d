/* no_display.cpp - the web build's stand-in for src/display_lost.cpp.
 *
 * There is no display connection to lose in a browser or under node: the
 * watch is nothing, and display_went_away() ends the program as the
 * desktop's does (one line on stderr, status 1, no exit handlers), should a
 * driver ever find its display gone.
 */
#include <unistd.h>

#include "moxu.h"

#define DISPLAY_LOST_STATUS 1

void display_went_away(void)
{
   static const char line[] = "MOXU vs WORLD: the display went away\n";
   ssize_t written = write(STDERR_FILENO, line, sizeof line - 1);
   (void)written;
   _exit(DISPLAY_LOST_STATUS);
}

void watch_display(void)
{
}
