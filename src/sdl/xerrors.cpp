/* xerrors.cpp - the X server going away, and our window destroyed under us:
 * watch_display(), the desktop's side of display_lost.cpp.
 *
 * Two handlers, both Xlib's global ones, so they serve the SDL layer and
 * the library's own X11 drivers alike:
 *   - the I/O error handler: the connection is gone, display_went_away();
 *   - the error handler: BadWindow or BadDrawable on one of our own
 *     windows (any resource of the connection that failed: the SDL window,
 *     the library's windows, the GL drawable) means another client
 *     destroyed it (xdotool windowclose, a desktop's "kill" that destroys
 *     rather than asks):
 *     window_went_away(), the demo's one line, where Xlib would print its
 *     six-line report and exit() from inside the failed call, running the
 *     exit handlers half-way through a present.  Once the demo itself lets
 *     its window go (x_window_going()), such errors are the late answers
 *     to requests made while it still stood (SDL's focus request when the
 *     demo ends at once after showing it) and are ignored.  Any other
 *     error goes to Xlib's own handler, as before.
 * watch_display() is called before SDL opens the display and again after
 * set_gfx_mode: SDL and the library's drivers may each set handlers of
 * their own (SDL's only guard display modes, which this demo never
 * switches).  Error handlers may not talk to the server, so the decision is
 * made from the error alone.
 */
#include <X11/Xlib.h>
#include <X11/Xlibint.h>

#include "moxu.h"

static XErrorHandler xlib_error = NULL;   /* Xlib's default: print and exit() */
static volatile int going = 0;            /* the demo is letting its window go */

void x_watch_window(void)
{
   going = 0;
}

void x_window_going(void)
{
   going = 1;
}

static int display_lost(Display *)
{
   display_went_away();
   return 0;
}

/* Every resource this client creates has an id in its own range. */
static int ours(Display *display, XID id)
{
   return (id & ~display->resource_mask) == display->resource_base;
}

static int x_error(Display *display, XErrorEvent *error)
{
   if ((error->error_code == BadWindow || error->error_code == BadDrawable) &&
       ours(display, error->resourceid)) {
      if (going)
         return 0;
      window_went_away();
   }
   return xlib_error ? xlib_error(display, error) : 0;
}

void watch_display(void)
{
   XSetIOErrorHandler(display_lost);
   /* Xlib's default handler, whatever was set before: NULL puts it back. */
   XSetErrorHandler(NULL);
   xlib_error = XSetErrorHandler(x_error);
}
