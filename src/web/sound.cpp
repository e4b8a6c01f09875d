/* sound.cpp - the browser digital sound driver: the library's own mixer at
 * 44100 Hz, 16-bit stereo, played by WebAudio.
 *
 * The mixer runs in the program, once a presented frame: web_mix_frame()
 * (display.cpp calls it right after frame k's blit, shown or not) mixes
 * exactly 735 sample frames, brings them to the output's rate (linearly,
 * the phase carried from chunk to chunk, where the output does not run at
 * 44100 Hz) and hands them to the page's output (moxu_page.js), which only
 * plays what it is handed.  So the samples are moxu-capture's
 * MOXU_CAPTURE_AUDIO stream, chunk for chunk, and a cue started while
 * frame k is composed starts at the top of chunk k, heard a chunk or two
 * after its frame shows.  The output keeps its queue short and reports how
 * much of it is waiting (web_audio_queued(), sample frames at its rate,
 * web_audio_rate()); the page keeps picture and sound in step when it is
 * hidden (both stop) and shown.
 *
 * No WebAudio: detect answers FALSE, install_sound() fails, and the demo
 * plays silently.  WebAudio whose output never starts (a browser with no
 * sound device): the chunks are handed all the same and the output drops
 * what waits too long, so sound that starts late joins in step.
 */
#include <cstring>

#include "web.h"
#include <allegro/internal/aintern.h>
#include "mixer_driver.h"

#define MOST_RATE 192000               /* the fastest output resampled to */
#define OUT_MAX (MIX_FRAMES * MOST_RATE / MIX_RATE + 2)

static short mix_chunk[MIX_FRAMES * 2];
static short out_chunk[OUT_MAX * 2];
static int running = 0;
static double phase;                   /* where the next output frame falls, from the chunk's start */
static short last[2];                  /* the previous chunk's last sample frame */

/* One chunk at 44100 Hz to `rate`: linear, the phase carried. */
static int resample(const short *in, int n, int rate, short *out)
{
   const double step = (double)MIX_RATE / rate;
   double p = phase;
   int count = 0;
   while (p < n - 1 && count < OUT_MAX) {
      const int i = p < 0 ? -1 : (int)p;
      const double a = p - i;
      for (int c = 0; c < 2; c++) {
         const double from = i < 0 ? last[c] : in[2 * i + c];
         const double to = in[2 * (i + 1) + c];
         const double v = from + (to - from) * a;
         out[2 * count + c] = (short)(v < 0 ? v - 0.5 : v + 0.5);
      }
      count++;
      p += step;
   }
   phase = p - n;
   last[0] = in[2 * n - 2];
   last[1] = in[2 * n - 1];
   return count;
}

void web_mix_frame(void)
{
   if (!running)
      return;
   _mix_some_samples((uintptr_t)mix_chunk, 0, TRUE);
   const int rate = web_audio_rate();
   if (rate == MIX_RATE || rate < 8000 || rate > MOST_RATE)
      web_audio_chunk(mix_chunk, MIX_FRAMES);
   else
      web_audio_chunk(out_chunk, resample(mix_chunk, MIX_FRAMES, rate, out_chunk));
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
   digi_web.voices = voices;
   if (_mixer_init(MIX_FRAMES * 2, MIX_RATE, TRUE, TRUE, &digi_web.voices) != 0)
      return -1;
   running = 1;
   phase = 0;
   last[0] = last[1] = 0;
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
