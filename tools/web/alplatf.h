/* alplatf.h - Allegro 4.4's platform header for the web build (emcc,
 * wasm32).  The library's own CMake generates this file from
 * alplatf.h.cmake; for this target it is written here.  WebAssembly under
 * Emscripten is a Unix as far as the library is concerned (POSIX files,
 * libc, the pthread mutex calls), so the Unix configuration is used.
 */
#define ALLEGRO_UNIX

/* These are always defined now. */
#define ALLEGRO_NO_ASM
#define ALLEGRO_USE_C
