/* sound.cpp - the browser digital sound driver: the library's own mixer at
 * 44100 Hz, 16-bit stereo, through the sound clock, played by WebAudio.
 *
 * The demo's time is its frames, and the sound follows the frames, as on
 * the desktop (src/sdl/frame_sound.cpp), by the same shared clock
 * (src/rules/sound_clock.h).  web_mix_frame() (display.cpp calls it right
 * after frame k's blit, shown or not, in the animation frame that shows
 * it) mixes exactly 735 sample frames: chunk k of moxu-capture's
 * MOXU_CAPTURE_AUDIO stream.  The sound clock resamples it to the output's
 * rate by a ratio within 0.5% of the rates' own, steered by the level the
 * output reports (web_audio_queued(): the plain length of its queue), and
 * the result goes to the page's output (moxu_output.js), which only plays
 * what it is handed.  So chunk k is heard the clock's target after frame k
 * shows (a chunk, what the output takes at once, the fade's 128 frames and
 * 2 ms), plus what WebAudio and the device add, at any display rate
 * (59.94, 60.02 Hz: no gap and no cut) and any drift of the output's
 * clock.  What the output takes at once (web_audio_block()) is what its
 * engine renders in one burst, which the page measures as it plays: 512
 * frames in Chromium here (target 33.2 ms), 896 in Firefox on PulseAudio
 * (41.8 ms), up to about 1664 in WebKitGTK (59.2 ms); the clock's target
 * follows it.  When no frame comes (a hidden page, a busy page) the
 * output runs out within a chunk, fades out and pauses;
 * the next chunk finds it paused, and the clock puts the silence before it
 * that has it heard on time: picture and sound go on together.  The rule
 * that a frame a frame or more late starts a new schedule (display.cpp)
 * makes such a chunk the first of a new stretch of sound.
 *
 * The page's pause holds the output instead: it fades out what plays and
 * keeps what waits, and fades it in on the resume, so the sound goes on
 * from the frame the picture goes on from.
 *
 * A seek (display.cpp): web_sound_flush() drops what waits unheard (web.h
 * has its contract); the frames the seek passes are mixed all the same
 * (the voices they start play on) and their chunks dropped; the frame it
 * lands on brings the sound back, in step.  A seek back to the start
 * takes every voice off first (web_sound_rewind()).
 *
 * No WebAudio: detect answers FALSE, install_sound() fails, and the demo
 * plays silently.  WebAudio whose output never starts (a browser with no
 * sound device): the chunks are handed all the same and the page keeps
 * none while its output does not run, so sound that starts late starts
 * with the frame on show.
 */
#include <cstring>

#include "web.h"
#include <allegro/internal/aintern.h>
#include "mixer_driver.h"
#include "sound_clock.h"

#define RATE_MOST 192000               /* the fastest output the clock resamples to */
#define BLOCK_MOST 4096                /* the most an output takes at a time */
/* SOUND_CLOCK_OUT_MAX at RATE_MOST and BLOCK_MOST */
#define OUT_FRAMES (3 * (MIX_FRAMES * RATE_MOST / MIX_RATE + 1) + BLOCK_MOST + SOUND_CLOCK_FADE + 400 + 8)

static short mix_chunk[MIX_FRAMES * 2];
static short out_chunk[OUT_FRAMES * 2];
static sound_clock clock_state;
static int running = 0;
static int flushed = 0;                /* the output's queue was dropped since the last chunk */

void web_mix_frame(int heard)
{
   if (!running)
      return;
   _mix_some_samples((uintptr_t)mix_chunk, 0, TRUE);
   if (!heard)
      return;
   /* The output has learnt that its engine takes more at once. */
   const int block = web_audio_block();
   if (block > clock_state.block && block <= BLOCK_MOST)
      sound_clock_block(&clock_state, block);
   /* After a flush the output waits, paused, whatever it says yet. */
   const int queued = flushed ? 0 : web_audio_queued();
   flushed = 0;
   const int n = sound_clock_feed(&clock_state, mix_chunk, queued, out_chunk);
   const int what = (clock_state.padded > 0 ? 1 : 0) | (clock_state.spliced > 0 ? 2 : 0) |
                    (clock_state.resumed ? 4 : 0);
   web_audio_chunk(out_chunk, n, clock_state.chunk_at, what, clock_state.ratio);
}

void web_sound_flush(void)
{
   if (!running)
      return;
   web_audio_flush();
   flushed = 1;
}

void web_sound_rewind(void)
{
   for (int v = 0; v < VIRTUAL_VOICES; v++)
      deallocate_voice(v);
}

static int digi_detect(int input)
{
   return input ? FALSE : web_audio_open(MIX_RATE) != 0;
}

static int digi_init(int input, int voices)
{
   if (input || !web_audio_open(MIX_RATE)) {
      ustrzcpy(allegro_error, ALLEGRO_ERROR_SIZE, "no WebAudio");
      return -1;
   }
   const int rate = web_audio_rate(), block = web_audio_block();
   if (rate < 8000 || rate > RATE_MOST || block < 1 || block > BLOCK_MOST) {
      ustrzcpy(allegro_error, ALLEGRO_ERROR_SIZE, "no WebAudio output this driver can feed");
      return -1;
   }
   sound_clock_begin(&clock_state, rate, block);
   digi_web.voices = voices;
   if (_mixer_init(MIX_FRAMES * 2, MIX_RATE, TRUE, TRUE, &digi_web.voices) != 0)
      return -1;
   running = 1;
   flushed = 0;
   return 0;
}

static void digi_exit(int input)
{
   if (input || !running)
      return;
   _mixer_exit();
   running = 0;
}

static int digi_buffer_size(void)
{
   return MIX_FRAMES;
}

DIGI_DRIVER digi_web = MIXER_DIGI_DRIVER(DIGI_WEB, "WebAudio", digi_detect, digi_init, digi_exit,
                                           digi_buffer_size);
