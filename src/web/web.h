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
void web_mix_frame(void);            /* one frame's chunk of the mix to the page */

/* moxu_library.js: the page. */
extern "C" {
double web_retrace(void);            /* sleeps until the next animation frame; its time, s */
int web_retrace_times(double *times, int max); /* recent retrace times before the start, s */
/* Frame `frame` (from 1) was blitted at the retrace `retraces` counts;
 * shown: painted into the canvas, else only noted (dropped below 60 Hz). */
void web_present(const unsigned short *pixels, int frame, int retraces, int shown);
int web_canvas_size(int *w, int *h); /* the canvas in device pixels */
void web_place(int x, int y, int w, int h); /* where fit_frame() puts the picture */
int web_next_key(void);              /* a queued key event: code (+512 for a release), -1: none */
void web_message(const char *text);  /* allegro_message() on the page */
int web_audio_open(int rate);        /* 0: no WebAudio, the demo plays silent */
void web_audio_chunk(const short *samples, int frames);
}

#endif
