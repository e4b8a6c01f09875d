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
 *                a frame, through the sound clock (src/rules/sound_clock.h),
 *                played by WebAudio
 * with the shared rules of src/rules (fit.cpp, hold.cpp, declared in
 * rules.h; the memory screen; the sound clock), compiled from the one copy.  The page's side is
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
/* One frame's chunk of the mix to the page's output; heard 0: mixed all
 * the same (the voices play on) and dropped, for a frame a seek passes. */
void web_mix_frame(int heard);
/* Drops the sound not yet heard, for a jump in the demo's time (a seek):
 * what plays fades out over SOUND_CLOCK_FADE frames (2.9 ms), the rest of
 * the output's queue is skipped, and the next frame's chunk starts the
 * sound afresh, faded in and on time for its frame (the sound clock's
 * schedule starts again; the clocks' ratio it learnt stays).  Nothing
 * waits for the output; any time after install_sound(), a no-op without
 * sound. */
void web_sound_flush(void);
void web_sound_rewind(void);         /* the demo goes back to its start: no voice plays */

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
/* The frame composed before the gesture, shown dimmed behind the
 * invitation where the page starts at a moment of its own (frame > 1). */
void web_preview(const unsigned int *rgba, int frame);
/* The frame (from 1) the page asks to show next, once: a link's moment
 * before the start, a seek while it plays; 0: none asked. */
int web_seek_request(void);
void web_yield(void);                /* sleeps until the page has had its turn (while seeking) */
/* How the frames a seek passes are kept from drawing: 0 an empty clip
 * rectangle (the page's way); the benchmark's comparisons: 1 drawn all the
 * same, 2 drawn into a 1x1 bitmap. */
int web_seek_mode(void);
int web_view_size(int *w, int *h);   /* the page's viewport in device pixels */
/* The picture's rectangle in the viewport's device pixels; sharp: 0 for a
 * whole factor (nearest-neighbour), else the whole factor the frame is
 * blown up by before it is scaled smoothly down to the rectangle. */
void web_place(int x, int y, int w, int h, int sharp);
int web_next_key(void);              /* a queued key event: code (+512 for a release), -1: none */
void web_message(const char *text);  /* allegro_message() on the page */
/* The sound output (moxu_output.js).  The program hands it sample frames
 * at the output's own rate, s16 stereo; the output plays only what it is
 * handed, by the sound clock's queue rule (sound_ring_take in
 * src/rules/sound_clock.h): where the queue runs out it fades out and
 * pauses, and fades in once a whole take and the reserve wait.  Its queue
 * is a SharedArrayBuffer ring read by the AudioWorklet where the page is
 * cross-origin isolated, else messages to the worklet (moxu.html from
 * file://), else a ScriptProcessor's ring on the page's thread; the same
 * figures on each.  While the output does not run (before the gesture, a
 * browser whose output has not started) the chunks are not kept. */
int web_audio_open(int rate);        /* 0: no WebAudio, the demo plays silent */
int web_audio_rate(void);            /* the output's sample rate, Hz (0: no output) */
int web_audio_block(void);           /* the most it takes at a time: 128 (a worklet), 1024 */
int web_audio_queued(void);          /* sample frames handed and not yet played (the queue's length) */
/* A frame's sound: `frames` at the output's rate (0: the sound clock cut
 * the chunk), the chunk's own first sample at `at` (after a resume's
 * silence); what: 1 a resume's silence before it, 2 a stretch spliced
 * out, 4 a break (the output had run dry, or will at its next take: what
 * it plays fades out before this); the ratio it was resampled by (for
 * the tests' and the benchmark's figures). */
void web_audio_chunk(const short *samples, int frames, int at, int what, double ratio);
void web_audio_flush(void);          /* drop the queue: what plays fades out (web_sound_flush) */
}

#endif
