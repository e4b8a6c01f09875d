/* mixer_hooks.cpp - the library's mixer names taken over, so that every
 * sound driver under this backend plays the frames' sound
 * (src/rules/frame_sound.h: the mixer pulled once a frame on the program's
 * thread, each chunk handed to the sound clock when its frame shows: at
 * once where the frame is presented at its blit (no vsync, the library's
 * X11 drivers), at the next vsync() where the SDL backend holds it for a
 * retrace: display.cpp calls frame_sound_shown()).
 *
 * The names, defined here in place of liballeg's (the executable's
 * definitions come first, and the program exports them to the library's
 * modules):
 *   _mixer_init(bufsize, freq, stereo, is16bit, voices)  a driver starts:
 *       the real mixer is started at 44100 Hz, 16-bit stereo, 735 frames a
 *       mix, as the capture's is, and the frames' sound at the driver's
 *       rate with its block;
 *   _mix_some_samples(buf, seg, issigned)  a driver wants its block: it
 *       gets the queue's next frames in its format (frame_sound_take: a
 *       stall fades out and pauses), not a fresh mix;
 *   _mixer_exit()  the driver stops;
 *   remove_sound()  the queue plays out first (the demo's end).
 * So SDL's audio callback (sound.cpp) and the library's ALSA driver (a
 * module, under the SDL system or the library's X11 one), JACK's, and any
 * other module's play the frames' sound alike.  A driver built into
 * liballeg itself (OSS) calls the real ones directly: then nothing is
 * noted, no chunk is mixed here, and it plays the mixer at its own pace.
 */
#include <cstring>
#include <dlfcn.h>

#include "sdl_layer.h"
#include <allegro/internal/aintern.h>
#include "frame_sound.h"

static int (*real_mixer_init)(int, int, int, int, int *);
static void (*real_mixer_exit)(void);
static void (*real_mix_some_samples)(uintptr_t, unsigned short, int);

static int device_frames, device_stereo, device_16bit, device_rate;
static short device_block[2 * FRAME_SOUND_BLOCK_MAX];

static void find_real(void)
{
   if (real_mixer_init)
      return;
   real_mixer_init = (int (*)(int, int, int, int, int *))dlsym(RTLD_NEXT, "_mixer_init");
   real_mixer_exit = (void (*)(void))dlsym(RTLD_NEXT, "_mixer_exit");
   real_mix_some_samples = (void (*)(uintptr_t, unsigned short, int))dlsym(RTLD_NEXT,
                                                                          "_mix_some_samples");
}

/* The frame's chunk, from the real mixer. */
static void mix_chunk(short *chunk)
{
   real_mix_some_samples((uintptr_t)chunk, 0, TRUE);
}

/* The last frames' sound is in the queue when the demo ends: it plays
 * before the driver goes, and then the device's own buffer: DEVICE_BLOCKS
 * of its blocks (the library's ALSA driver keeps five, SDL and a sound
 * server one or two).  Not after a sound server that stopped answering. */
#define DEVICE_BLOCKS 6

/* remove_sound(), which the library's exit runs too (through its own
 * pointer to the name), waits for the queue to play out first. */
extern "C" void remove_sound(void)
{
   static void (*real_remove_sound)(void) = NULL;
   if (!real_remove_sound)
      real_remove_sound = (void (*)(void))dlsym(RTLD_NEXT, "remove_sound");
   if (frame_sound_running() && !sound_given_up())
      frame_sound_drain((double)DEVICE_BLOCKS * device_frames / device_rate);
   real_remove_sound();
}

extern "C" int _mixer_init(int bufsize, int freq, int stereo, int is16bit, int *voices)
{
   find_real();
   frame_sound_end();
   device_stereo = stereo != 0;
   device_16bit = is16bit != 0;
   device_frames = bufsize / (device_stereo ? 2 : 1);
   device_rate = freq;
   if (device_frames < 1 || device_frames > FRAME_SOUND_BLOCK_MAX || freq <= 0)
      return real_mixer_init(bufsize, freq, stereo, is16bit, voices);
   const int r = real_mixer_init(2 * MIX_FRAMES, MIX_RATE, TRUE, TRUE, voices);
   if (r != 0)
      return r;
   frame_sound_begin(freq, device_frames, mix_chunk);
   return 0;
}

extern "C" void _mixer_exit(void)
{
   find_real();
   frame_sound_end();
   real_mixer_exit();
}

extern "C" void _mix_some_samples(uintptr_t buf, unsigned short seg, int issigned)
{
   (void)seg;
   if (!frame_sound_running()) {
      if (real_mix_some_samples)
         real_mix_some_samples(buf, seg, issigned);
      return;
   }
   const int n = device_frames;
   short *frames = device_16bit && device_stereo && issigned ? (short *)buf : device_block;
   frame_sound_take(frames, n);
   if (frames == (short *)buf)
      return;
   /* The device's own format: unsigned, 8-bit or mono. */
   unsigned char *bytes = (unsigned char *)buf;
   unsigned short *words = (unsigned short *)buf;
   const int flip16 = issigned ? 0 : 0x8000, flip8 = issigned ? 0 : 0x80;
   for (int i = 0; i < n; i++) {
      const int l = frames[2 * i], r = frames[2 * i + 1];
      if (device_stereo) {
         if (device_16bit) {
            words[2 * i] = (unsigned short)(l ^ flip16);
            words[2 * i + 1] = (unsigned short)(r ^ flip16);
         }
         else {
            bytes[2 * i] = (unsigned char)((l >> 8) ^ flip8);
            bytes[2 * i + 1] = (unsigned char)((r >> 8) ^ flip8);
         }
      }
      else if (device_16bit)
         words[i] = (unsigned short)(((l + r) >> 1) ^ flip16);
      else
         bytes[i] = (unsigned char)(((l + r) >> 9) ^ flip8);
   }
}
