/* no_rewind.cpp - rewind_wanted() where the backend never sends the demo
 * back to its start (backend.h): the desktop and moxu-capture play it once,
 * from the first frame to the last.
 *
 * Its own member of the moxu_core archive, as no_display.cpp is, so the
 * linker takes it only when no object of the program defines
 * rewind_wanted() (the page's does: it seeks).
 */
#include "backend.h"

int rewind_wanted(void)
{
   return 0;
}
