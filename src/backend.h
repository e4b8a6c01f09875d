/* backend.h - the contract between the demo (main.cpp, the scenes: the
 * moxu_core library) and a backend: the drivers and the few functions that
 * put the demo on a platform.
 *
 * The demo only ever calls the library (set_gfx_mode, vsync, blit to
 * screen, play_sample, key[]) and the functions below; everything that
 * differs between a desktop, a page and a headless capture is a backend's.
 * The backends: src/sdl (the desktop: SDL2, with the library's own X11 and
 * sound drivers behind it), src/web (a page: canvas, WebAudio), src/windows
 * (Windows: the library's DirectX port with a scaled GDI window and a
 * chunk-a-frame sound driver), src/capture (moxu-capture: headless, every
 * frame and the mix written out).  The
 * rules several of them share are in src/rules.
 *
 * What a backend provides:
 *   - The library's driver lists, which decide the drivers that
 *     allegro_init(), set_gfx_mode(GFX_AUTODETECT), install_sound(
 *     DIGI_AUTODETECT) and install_keyboard() find:
 *         _system_driver_list  _gfx_driver_list  _digi_driver_list
 *         _midi_driver_list    _keyboard_driver_list
 *     (declared in <allegro/internal/aintern.h>).  Against the shared
 *     liballeg (the desktop) a program's own definition interposes on the
 *     library's, which reaches its lists through the GOT; a backend may
 *     define only _system_driver_list and hand out the rest from its system
 *     driver.  The web build's static library has no lists at all: there
 *     all five are required (the link fails without them), and
 *     _timer_driver_list, _mouse_driver_list and _joystick_driver_list are
 *     empty by default (tools/web/driver_lists.c).  The MIDI list stays
 *     empty: a note-stealing MIDI driver would take the mixer's voices.
 *   - wait_for_frame(), which the frame loop calls between composing a
 *     frame and its blit to the screen: it returns when the frame is due,
 *     FRAME_RATE frames a second whatever the display (src/rules/pace.cpp
 *     does it on a vsync() that may or may not wait; a backend that knows
 *     its retraces does it itself), and it calls vsync() once, which adds
 *     one to retrace_count (the library's mixer ages voices by it, so the
 *     voices stolen are the same on every backend).
 *   - watch_display(), called after allegro_init() and again after
 *     set_gfx_mode(): a display that goes away, or a window destroyed by
 *     another program, ends the demo through display_went_away() or
 *     window_went_away().  moxu_core's own (no_display.cpp) does nothing.
 *   - scene_started(scene), called when scene `scene` (0..12) takes its
 *     first step, before its cue sample starts: a backend that logs or
 *     marks the scenes (moxu-capture) does it there.  moxu_core's own
 *     (no_scene_hook.cpp) does nothing.
 * and it presents what the demo asks for: a FRAME_W x FRAME_H screen at
 * 16 bits (the blit of the whole back buffer to it is the frame's end), the
 * library's mixer at MIX_RATE, MIX_FRAMES sample frames a frame where it
 * mixes a frame at a time.
 *
 * What the demo provides a backend:
 *   display_went_away(), window_went_away()  (display_lost.cpp): the end
 *       when the display or the window goes, one line on stderr, status 1;
 *   stop_signals[] (main.cpp): the signals the demo takes for itself and
 *       acts on at the next frame or step of the start-up.  A library
 *       system driver that installs handlers for them at its init must
 *       leave the demo's in place (src/sdl/system.cpp does so around the
 *       library's X11 one);
 *   stop_requested() (main.cpp): one of them has come.  A backend's call
 *       that waits (for a sound server: src/sdl/sound.cpp) gives up at once
 *       then, and starts no new wait: the demo is ending.
 *
 * Adding a backend, say src/NAME:
 *   1. Drivers of the library's kinds (system, graphics, digital sound,
 *      keyboard) and the driver lists above, in src/NAME, one subsystem a
 *      file, what they share in one header there.  Mix with the library's
 *      own mixer (src/rules/mixer_driver.h's table), so every backend plays
 *      the same samples; a backend that presents from memory takes
 *      src/rules/memory_screen.h's screen.
 *   2. wait_for_frame(): src/rules/pace.cpp, or the backend's own.
 *   3. watch_display() and scene_started() where it has something to do,
 *      else moxu_core's do nothing.
 *   4. Its own CMakeLists.txt: an executable of its drivers linked with
 *      moxu_core and moxu_rules (the top-level CMakeLists.txt adds it).
 *   5. Its tests in tests/NAME, each named NAME.<case> (moxu_add_test()),
 *      against moxu-capture's frames and mix, which are the reference: a
 *      backend shows the capture's frames and plays its samples.
 *   6. A README.md in src/NAME: what each file owns, and how to run it.
 */
#ifndef BACKEND_H
#define BACKEND_H

/* What every backend presents and plays. */
#define FRAME_RATE   60                         /* frames a second, whatever the display */
#define FRAME_W      640                        /* the screen the demo asks for */
#define FRAME_H      480
#define MIX_RATE     44100                      /* the library's mix, Hz, 16-bit stereo */
#define MIX_FRAMES   (MIX_RATE / FRAME_RATE)    /* 735 sample frames a frame */

/* A backend's. */
void wait_for_frame(void);
void watch_display(void);
void scene_started(int scene);

/* The demo's (display_lost.cpp, main.cpp). */
void display_went_away(void);
void window_went_away(void);
#define STOP_SIGNAL_COUNT 7
extern const int stop_signals[STOP_SIGNAL_COUNT];  /* SIGINT, SIGQUIT, SIGTERM, ... */
int stop_requested(void);                          /* safe on any thread, in a handler too */

#endif
