/* no_display.cpp - watch_display() where no desktop layer is linked.
 *
 * The headless builds (moxu-capture, the tests of the demo's code, the web)
 * have no display server to lose.  This file is its own member of the
 * moxu_core archive, so the linker takes it only when no object of the
 * program defines watch_display() (the desktop layer's xerrors.cpp does).
 */
#include "moxu.h"

void watch_display(void)
{
}
