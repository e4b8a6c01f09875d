/* alunixac.h - Allegro 4.4's Unix configuration for the web build (emcc,
 * wasm32), written here in place of the one the library's CMake generates
 * from alunixac.h.cmake.  It says what Emscripten's libc has; no device
 * drivers of the library's are configured (no X, ALSA, OSS, modules): the
 * web build's backend brings its own drivers.
 *
 * The colour depths, the pthread mutexes (hence ALLEGRO_MULTITHREADED and
 * the mixer's locking) and the byte order are those of Debian's build of
 * the library, so the portable code takes the same paths as on the desktop.
 * Emscripten without -pthread links single-threaded pthread stubs: the
 * mutexes work, and nothing here starts a thread.
 */

/* Colour depths. */
#define ALLEGRO_COLOR8
#define ALLEGRO_COLOR16
#define ALLEGRO_COLOR24
#define ALLEGRO_COLOR32

/* Headers. */
#define ALLEGRO_HAVE_DIRENT_H
#define ALLEGRO_HAVE_INTTYPES_H
#define ALLEGRO_HAVE_STDINT_H
#define ALLEGRO_HAVE_SYS_STAT_H
#define ALLEGRO_HAVE_SYS_TIME_H
#define ALLEGRO_HAVE_SYS_UTSNAME_H

/* Functions. */
#define ALLEGRO_HAVE_MEMCMP
#define ALLEGRO_HAVE_MKSTEMP
#define ALLEGRO_HAVE_POSIX_MONOTONIC_CLOCK
#define ALLEGRO_HAVE_SCHED_YIELD
#define ALLEGRO_HAVE_SYSCONF

/* wasm32 is little endian. */
#define ALLEGRO_LITTLE_ENDIAN

#define ALLEGRO_NO_ASM
#define ALLEGRO_HAVE_LIBPTHREAD
#define ALLEGRO_USE_CONSTRUCTOR

#define RETSIGTYPE void
