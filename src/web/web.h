/* web.h - what the files of the browser backend share.
 *
 * The layer gives the library drivers of its own kinds for a page
 * (Emscripten, wasm32), linked into moxu-web only:
 *   system.cpp   the system driver, the driver lists, messages on the page,
 *                wait_for_frame() (the pace: the graphics driver's retraces)
 *   display.cpp  the graphics driver: a screen in memory, shown on the
 *                page's canvas; the retraces of requestAnimationFrame
 *   input.cpp    the keyboard driver: the page's key events
 *   sound.cpp    the digital sound driver: the library's mixer, one chunk
 *                a frame, played by WebAudio
 * with the shared rules of src/rules (fit.cpp, hold.cpp, declared in
 * rules.h; the memory screen), compiled from the one copy.  The page's side is
 * moxu_library.js (the functions declared below, and the page's script is
 * moxu_page.js).
 */
#ifndef WEB_H
#define WEB_H

#include <allegro.h>

#include "backend.h"

/* Driver ids. */
#define SYSTEM_WEB     AL_ID('W','E','B','S')
#define GFX_WEB        AL_ID('W','E','B','G')
#define KEYBOARD_WEB   AL_ID('W','E','B','K')
#define DIGI_WEB       AL_ID('W','E','B','A')

/* display.cpp */
extern GFX_DRIVER gfx_web;
void web_wait_frame(void);           /* until the retrace that shows the frame blitted next */

/* input.cpp */
extern KEYBOARD_DRIVER keyboard_web;
void web_pump_keys(void);            /* the page's key events into key[] */

/* sound.cpp */
extern DIGI_DRIVER digi_web;
void web_mix_frame(void);            /* one frame's chunk of the mix to the page's output */

/* moxu_library.js: the page. */
extern "C" {
double web_retrace(void);            /* sleeps until the next animation frame; its time, s */
void web_gate(void);                 /* sleeps until the page's gesture starts the demo */
int web_retrace_times(double *times, int max); /* recent retrace times before the start, s */
/* Frame `frame` (from 1) was blitted at the retrace `retraces` counts;
 * shown: it shows (else it is only noted: dropped below 60 Hz); rgba
 * (640x480, the canvas's RGBA bytes) holds it, and its rows [top, bottom)
 * are those that differ from the frame shown before (none: nothing to
 * paint). */
void web_present(const unsigned int *rgba, int frame, int retraces, int shown, int top, int bottom);
int web_view_size(int *w, int *h);   /* the page's viewport in device pixels */
/* The picture's rectangle in the viewport's device pixels; sharp: 0 for a
 * whole factor (nearest-neighbour), else the whole factor the frame is
 * blown up by before it is scaled smoothly down to the rectangle. */
void web_place(int x, int y, int w, int h, int sharp);
int web_next_key(void);              /* a queued key event: code (+512 for a release), -1: none */
void web_message(const char *text);  /* allegro_message() on the page */
/* The sound output.  The program hands it sample frames at the output's
 * own rate, s16 stereo; the output plays only what it is handed (silence
 * where it runs dry).  Its queue is a SharedArrayBuffer ring read by the
 * AudioWorklet where the page is cross-origin isolated, else messages to
 * the worklet (moxu.html from file://), else a ScriptProcessor's queue on
 * the page's thread; the same figures on each. */
int web_audio_open(int rate);        /* 0: no WebAudio, the demo plays silent */
int web_audio_rate(void);            /* the output's sample rate, Hz (0: no output) */
int web_audio_queued(void);          /* sample frames handed and not yet played */
void web_audio_chunk(const short *samples, int frames); /* frames at the output's rate */
}

#endif
