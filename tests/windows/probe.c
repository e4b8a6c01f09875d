/* probe.c - windows-probe.exe: what the demo's windows show, asked from
 * inside the same Wine session (same WINEPREFIX, same wineserver), for the
 * tests under wine.  A console program; one line per answer on stdout.
 *
 *   windows-probe.exe message   every message box (dialog class #32770)
 *                               whose caption is "MOXU vs WORLD": one line
 *                               "message<TAB>text" with the box's text, then
 *                               the box is answered with OK, as a user would.
 *                               Status 0 when one was found, 1 when none.
 *   windows-probe.exe client    the demo's window: "client X Y W H", its
 *                               client area in screen pixels, and
 *                               "style popup|overlapped".  Status 1 without one.
 *   windows-probe.exe close     clicks the demo window's close button: the
 *                               system command SC_CLOSE, which the window's
 *                               default handling turns into WM_CLOSE.
 *                               Status 1 without a window.
 * Nothing waits: each call looks once; the harness calls again.
 */
#include <stdio.h>
#include <string.h>
#include <windows.h>

#define TITLE "MOXU vs WORLD"

static int found = 0;

static BOOL CALLBACK each_window(HWND wnd, LPARAM mode)
{
   char class_name[64], caption[256];
   if (!GetClassNameA(wnd, class_name, sizeof class_name) ||
       !GetWindowTextA(wnd, caption, sizeof caption) || strcmp(caption, TITLE) != 0)
      return TRUE;
   if (mode == 'm' && strcmp(class_name, "#32770") == 0) {
      /* A message box's text is its static control, id 0xFFFF. */
      char text[1024] = "";
      GetDlgItemTextA(wnd, 0xFFFF, text, sizeof text);
      printf("message\t%s\n", text);
      found = 1;
      PostMessageA(wnd, WM_COMMAND, IDOK, 0);
   } else if (mode == 'x' && strcmp(class_name, "#32770") != 0 && IsWindowVisible(wnd)) {
      PostMessageA(wnd, WM_SYSCOMMAND, SC_CLOSE, 0);
      found = 1;
   } else if (mode == 'c' && strcmp(class_name, "#32770") != 0 && IsWindowVisible(wnd)) {
      RECT r;
      POINT p = { 0, 0 };
      GetClientRect(wnd, &r);
      ClientToScreen(wnd, &p);
      printf("client %ld %ld %ld %ld\n", p.x, p.y, r.right, r.bottom);
      printf("style %s\n", (GetWindowLongA(wnd, GWL_STYLE) & WS_POPUP) ? "popup" : "overlapped");
      found = 1;
   }
   return TRUE;
}

int main(int argc, char **argv)
{
   static const struct { const char *name; int mode; } modes[] = {
      { "message", 'm' }, { "client", 'c' }, { "close", 'x' },
   };
   int mode = 0;
   for (unsigned i = 0; argc == 2 && i < sizeof modes / sizeof modes[0]; i++)
      if (strcmp(argv[1], modes[i].name) == 0)
         mode = modes[i].mode;
   if (!mode) {
      fprintf(stderr, "usage: windows-probe.exe message|client|close\n");
      return 2;
   }
   EnumWindows(each_window, mode);
   fflush(stdout);
   return found ? 0 : 1;
}
