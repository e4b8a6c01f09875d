/* sound.cpp - the browser digital sound driver: the library's own mixer at
 * 44100 Hz, 16-bit stereo, played by WebAudio.
 *
 * The mixer runs in the program, once a presented frame: web_mix_frame()
 * (display.cpp calls it right after frame k's blit, shown or not) mixes
 * exactly 735 sample frames and hands them to the page, which queues them
 * to its AudioWorklet (moxu_page.js).  So the samples are moxu-capture's
 * MOXU_CAPTURE_AUDIO stream, chunk for chunk, and a cue started while
 * frame k is composed starts at the top of chunk k, heard a chunk or two
 * after its frame shows.  The page keeps the worklet's queue short and the
 * picture and sound in step when the page is hidden (both stop) and shown.
 *
 * No WebAudio (or the page started without sound): detect answers FALSE,
 * install_sound() fails, and the demo plays silently.
 */
#include <cstring>

#include "web.h"
#include <allegro/internal/aintern.h>
#include "mixer_driver.h"

static short mix_chunk[MIX_FRAMES * 2];
static int running = 0;

void web_mix_frame(void)
{
   if (!running)
      return;
   _mix_some_samples((uintptr_t)mix_chunk, 0, TRUE);
   web_audio_chunk(mix_chunk, MIX_FRAMES);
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
