/* datacheck.h - the start-up's look at moxu_data.dat before the library's
 * loader sees it.
 *
 * load_datafile() trusts every count and size it reads: a truncated or
 * damaged file makes it crash, or hand back objects filled from past the end
 * of the file.  datafile_is_readable() walks the whole file with the
 * library's own packfile calls and the same reading rules, and answers 1 only
 * when the loader can read every object whole.
 */
#ifndef DATACHECK_H
#define DATACHECK_H

/* 1 when `name` is a regular file whose every object the loader can read
 * whole and the library can draw or mix, 0 otherwise (missing, not a
 * regular file, unreadable, too large, wrong password, damaged).  Uses the
 * packfile password already set, and the rate of the library's mixer when
 * sound is installed (so call it after install_sound()). */
int datafile_is_readable(const char *name);

#endif
