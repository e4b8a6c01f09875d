/* snapshot.h - a private copy of a file, made once, that nothing else can
 * change.
 *
 * snapshot_file() reads a file once, whole, into a copy of the process's
 * own and returns a path by which the library's packfile calls open that
 * copy.  Everything read through the path afterwards (the datafile check,
 * then the loader) reads the same bytes, whatever happens to the file
 * meanwhile: truncated, rewritten, replaced.
 *
 * On Linux the copy is a sealed memfd (no write, no shrink, no grow: not
 * even this process can change it), opened by its /proc/self/fd path.
 * Elsewhere (emscripten; or Linux without memfd or /proc) the file is read
 * into memory once and written out again as a private file (mode 0600 in
 * $TMPDIR, else Windows' %TEMP% or %TMP%, else /tmp: on emscripten both
 * live in the page's own memory),
 * removed by snapshot_release().
 */
#ifndef SNAPSHOT_H
#define SNAPSHOT_H

/* The copy's path, or NULL when `name` is not a regular file that opens and
 * reads whole (missing, a directory, a FIFO or a device, no read
 * permission, a read error), holds more than `max_bytes`, or no copy can be
 * made.  It stays valid until snapshot_release().  One snapshot at a time:
 * a second call releases the first. */
const char *snapshot_file(const char *name, long long max_bytes);

/* Lets the copy go (a no-op without one). */
void snapshot_release(void);

#endif
