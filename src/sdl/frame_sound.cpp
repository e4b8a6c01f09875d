/* frame_sound.cpp - the sound follows the frames: the library's mixer is
 * pulled once a frame on the program's thread, and every sound driver
 * under this backend plays the queue it fills.
 *
 * Frame n's 735 sample frames are the n-th chunk of the mix, as
 * moxu-capture records it: wait_for_frame() (src/rules/pace.cpp) calls
 * sound_frame_mixed() once the frame is composed and its wait is over, and
 * the chunk goes to the sound clock (src/rules/sound_clock.h) when the
 * frame shows: at once where the frame is presented at its blit (no vsync,
 * the library's X11 drivers), at the next vsync() where the SDL backend holds
 * it for a retrace (display.cpp calls sound_frame_shown()).  The clock
 * resamples it under its control loop into the queue, at the device's rate.
 *
 * The drivers take the queue through the library's own names, defined
 * here in place of liballeg's (the executable's definitions come first, and
 * the program exports them to the library's modules):
 *   _mixer_init(bufsize, freq, stereo, is16bit, voices)  a driver starts:
 *       its format and block are noted, and the real mixer started at
 *       44100 Hz, 16-bit stereo, 735 frames a mix, as the capture's is;
 *   _mix_some_samples(buf, seg, issigned)  a driver wants its block: it
 *       gets the queue's next frames in its format (sound_ring_take: a
 *       stall fades out and pauses), not a fresh mix;
 *   _mixer_exit()  the driver stops;
 *   remove_sound()  the queue plays out first (the demo's end).
 * So SDL's audio callback (sound.cpp) and the library's ALSA driver (a
 * module, under the SDL system or the library's X11 one), JACK's, and any
 * other module's play the frames' sound alike.  A driver built into
 * liballeg itself (OSS) calls the real ones directly: then nothing is
 * noted, no chunk is mixed here, and it plays the mixer at its own pace.
 */
#include <atomic>
#include <chrono>
#include <cstring>
#include <dlfcn.h>
#include <thread>

#include "sdl_layer.h"
#include <allegro/internal/aintern.h>
#include "sound_clock.h"

#define RING_FRAMES 32768       /* 0.74 s at 44100 Hz: more than the queue ever holds */
#define BLOCK_MAX 8192          /* the largest block a driver may take */
#define RATE_MAX 192000         /* the fastest device the clock resamples to */
/* SOUND_CLOCK_OUT_MAX at RATE_MAX and BLOCK_MAX */
#define CLOCK_OUT_FRAMES (3 * (MIX_FRAMES * RATE_MAX / MIX_RATE + 1) + BLOCK_MAX + \
                          SOUND_CLOCK_FADE + 400 + 8)
#define PENDING_MAX 4           /* chunks mixed, their frames not yet shown */

static int (*real_mixer_init)(int, int, int, int, int *);
static void (*real_mixer_exit)(void);
static void (*real_mix_some_samples)(uintptr_t, unsigned short, int);

static short ring_frames[2 * RING_FRAMES];
static sound_ring ring;
static sound_clock clock_state;
static short clock_out[2 * CLOCK_OUT_FRAMES];
static short pending[PENDING_MAX][2 * MIX_FRAMES];
static int pending_count = 0;
static int hold_chunks = 0;     /* chunks wait for sound_frame_shown() */
static std::atomic<int> running(0); /* a driver of ours started the mixer */
static int device_frames, device_stereo, device_16bit;
static short device_block[2 * BLOCK_MAX];

static double now(void)
{
   return std::chrono::duration<double>(
      std::chrono::steady_clock::now().time_since_epoch()).count();
}

static void find_real(void)
{
   if (real_mixer_init)
      return;
   real_mixer_init = (int (*)(int, int, int, int, int *))dlsym(RTLD_NEXT, "_mixer_init");
   real_mixer_exit = (void (*)(void))dlsym(RTLD_NEXT, "_mixer_exit");
   real_mix_some_samples = (void (*)(uintptr_t, unsigned short, int))dlsym(RTLD_NEXT,
                                                                          "_mix_some_samples");
}

/* ---- the program's side, once a frame ---- */

static void hand_over(void)
{
   for (int i = 0; i < pending_count; i++) {
      const int queued = sound_ring_queued(&ring, now());
      const int n = sound_clock_feed(&clock_state, pending[i], queued, clock_out);
      sound_ring_put(&ring, clock_out, n);
   }
   pending_count = 0;
}

static void sound_frame_mixed(void)
{
   if (!running)
      return;
   if (pending_count == PENDING_MAX)
      hand_over();
   real_mix_some_samples((uintptr_t)pending[pending_count++], 0, TRUE);
   if (!hold_chunks)
      hand_over();
}

void sound_frame_shown(void)
{
   if (running)
      hand_over();
}

void sound_hold_chunks(int until_shown)
{
   if (!until_shown && running)
      hand_over();
   hold_chunks = until_shown;
}

/* The last frames' sound is in the queue when the demo ends: let it play
 * before the driver goes, for as long as it lasts and a little more (a
 * device that has stopped taking gets no longer than that), and then the
 * device's own buffer: DEVICE_BLOCKS of its blocks (the library's ALSA
 * driver keeps five, SDL and a sound server one or two).  Not when a stop
 * signal ends the demo: that end is at once. */
#define DEVICE_BLOCKS 6

static void drain(void)
{
   if (!running || sound_given_up() || stop_requested())
      return;
   hand_over();
   const double until = now() + (double)sound_ring_queued(&ring, now()) / ring.rate + 0.05;
   while (ring.read.load() < ring.written.load() && now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
   if (ring.read.load() < ring.written.load())
      return;
   const double played = now() + (double)DEVICE_BLOCKS * device_frames / ring.rate;
   while (now() < played)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

/* ---- the drivers' side ---- */

/* remove_sound(), which the library's exit runs too (through its own
 * pointer to the name), waits for the queue to play out first. */
extern "C" void remove_sound(void)
{
   static void (*real_remove_sound)(void) = NULL;
   if (!real_remove_sound)
      real_remove_sound = (void (*)(void))dlsym(RTLD_NEXT, "remove_sound");
   drain();
   real_remove_sound();
}

extern "C" int _mixer_init(int bufsize, int freq, int stereo, int is16bit, int *voices)
{
   find_real();
   running = 0;
   device_stereo = stereo != 0;
   device_16bit = is16bit != 0;
   device_frames = bufsize / (device_stereo ? 2 : 1);
   if (device_frames < 1 || device_frames > BLOCK_MAX || freq <= 0 || freq > RATE_MAX)
      return real_mixer_init(bufsize, freq, stereo, is16bit, voices);
   const int r = real_mixer_init(2 * MIX_FRAMES, MIX_RATE, TRUE, TRUE, voices);
   if (r != 0)
      return r;
   sound_ring_init(&ring, ring_frames, RING_FRAMES, freq);
   sound_clock_begin(&clock_state, freq, device_frames);
   pending_count = 0;
   pace_frame_sound = sound_frame_mixed;
   running = 1;
   return 0;
}

extern "C" void _mixer_exit(void)
{
   find_real();
   running = 0;
   pace_frame_sound = NULL;
   real_mixer_exit();
}

extern "C" void _mix_some_samples(uintptr_t buf, unsigned short seg, int issigned)
{
   (void)seg;
   if (!running) {
      if (real_mix_some_samples)
         real_mix_some_samples(buf, seg, issigned);
      return;
   }
   const int n = device_frames;
   short *frames = device_16bit && device_stereo && issigned ? (short *)buf : device_block;
   sound_ring_take(&ring, frames, n, now());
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
