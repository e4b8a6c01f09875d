/* datacheck.h - the start-up's look at moxu_data.dat before the library's
 * loader sees it.
 *
 * load_datafile() trusts every count and size it reads: a truncated or
 * damaged file makes it crash, or hand back objects filled from past the end
 * of the file.  datafile_is_readable() walks the whole file with the
 * library's own packfile calls and the same reading rules, and answers 1 only
 * when the loader can read every object whole.  load_checked_datafile() is
 * the start-up's whole step: the check and the load read one private copy
 * of the file (snapshot.h), so the loader reads exactly what was checked.
 */
#ifndef DATACHECK_H
#define DATACHECK_H

#include <allegro.h>

/* 1 when `name` is a regular file whose every object the loader can read
 * whole and the library can draw or mix, 0 otherwise (missing, not a
 * regular file, unreadable, too large, wrong password, damaged).  Uses the
 * packfile password already set, and the rate of the library's mixer when
 * sound is installed (so call it after install_sound()). */
int datafile_is_readable(const char *name);

/* `name` read once into a snapshot, checked by datafile_is_readable() and
 * loaded by load_datafile() from that same copy; NULL when it cannot be
 * copied (as the check refuses: not a regular file, unreadable, too large),
 * the check refuses it or the load fails.  The snapshot is gone when it
 * returns.  The same conditions as for datafile_is_readable(). */
DATAFILE *load_checked_datafile(const char *name);

#endif
