/* sound.cpp - the digital sound driver of the Windows backend: the
 * library's own mixer, pulled one chunk a presented frame, queued to the
 * wave output device (waveOut: Windows' mapper to the default output).
 *
 * The demo's time is its frames, and the sound follows them: when frame n
 * is on the screen (display.cpp calls windows_sound_frame()), the mixer
 * makes the n-th chunk of 735 sample frames (44,100 Hz / 60), the same
 * chunk moxu-capture writes after its frame n, and it goes to the back of
 * the device's queue.  The queue is held LEAD_CHUNKS deep: that many
 * chunks of silence go first, so a frame that comes a little late finds
 * the device still playing, and a cue is heard LEAD_CHUNKS chunks (plus the
 * device's own latency) after its frame.
 *   - No frame (the program stalled, the window dragged): the queue runs
 *     dry and the device falls silent with the picture.  The next frame
 *     finds it empty and puts the lead of silence back first, so picture
 *     and sound go on together.
 *   - Frames faster than the device plays (a clock that drifts): a chunk
 *     that would make the queue deeper than MAX_CHUNKS is left out.
 * The queue's depth is what the device has been handed and not yet played,
 * by its own play position (waveOutGetPosition): a header marked done
 * tells only that the device took the data (Wine's takes it at once into a
 * buffer of its own).  That depth is what a rate controller steers by.
 * The chunks are handed over through a ring of RING_CHUNKS headers (polled,
 * no callback thread).
 */
#include "windows_backend.h"

#include <cstring>
#include <mmsystem.h>

#include <allegro/internal/aintern.h>

#include "backend.h"
#include "mixer_driver.h"

#define LEAD_CHUNKS  2                   /* silence ahead of the first chunk */
#define MAX_CHUNKS   6                   /* deepest queue; one more is left out */
#define RING_CHUNKS  16

static HWAVEOUT device = NULL;
static WAVEHDR ring[RING_CHUNKS];
static short ring_data[RING_CHUNKS][MIX_FRAMES * 2];
static int ring_next = 0;                /* the header the next chunk takes */
static DWORD written = 0;                /* sample frames handed to the device */
static short mix_chunk[MIX_FRAMES * 2];

static int sound_detect(int input)
{
   return input ? FALSE : waveOutGetNumDevs() > 0;
}

/* Sample frames handed to the device and not yet played (the counts are
 * the device's 32 bits, which wrap after a day: the difference does not). */
static DWORD queued(void)
{
   MMTIME now;
   now.wType = TIME_SAMPLES;
   if (waveOutGetPosition(device, &now, sizeof(now)) != MMSYSERR_NOERROR)
      return 0;
   DWORD played;
   if (now.wType == TIME_SAMPLES)
      played = now.u.sample;
   else if (now.wType == TIME_BYTES)
      played = now.u.cb / 4;
   else
      return 0;
   const DWORD ahead = written - played;
   return (LONG)ahead < 0 ? 0 : ahead;         /* never past what was written */
}

static void queue_chunk(const short *samples)
{
   WAVEHDR &h = ring[ring_next];
   if (!(h.dwFlags & WHDR_DONE))
      return;                            /* the ring is full: every header is queued */
   memcpy(ring_data[ring_next], samples, sizeof(mix_chunk));
   h.dwFlags &= ~WHDR_DONE;
   if (waveOutWrite(device, &h, sizeof(h)) == MMSYSERR_NOERROR) {
      ring_next = (ring_next + 1) % RING_CHUNKS;
      written += MIX_FRAMES;
   } else {
      h.dwFlags |= WHDR_DONE;
   }
}

void windows_sound_frame(void)
{
   if (!device)
      return;
   _mix_some_samples((uintptr_t)mix_chunk, 0, TRUE);
   if (queued() == 0) {
      static const short silence[MIX_FRAMES * 2] = { 0 };
      for (int i = 0; i < LEAD_CHUNKS; i++)
         queue_chunk(silence);
   }
   if (queued() < MAX_CHUNKS * MIX_FRAMES)
      queue_chunk(mix_chunk);
}

static int sound_init(int input, int voices)
{
   if (input)
      return -1;
   WAVEFORMATEX format;
   memset(&format, 0, sizeof(format));
   format.wFormatTag = WAVE_FORMAT_PCM;
   format.nChannels = 2;
   format.nSamplesPerSec = MIX_RATE;
   format.wBitsPerSample = 16;
   format.nBlockAlign = 4;
   format.nAvgBytesPerSec = MIX_RATE * 4;
   if (waveOutOpen(&device, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL) != MMSYSERR_NOERROR) {
      device = NULL;
      ustrzcpy(allegro_error, ALLEGRO_ERROR_SIZE, get_config_text("No wave output device"));
      return -1;
   }
   digi_windows.voices = voices;
   if (_mixer_init(MIX_FRAMES * 2, MIX_RATE, TRUE, TRUE, &digi_windows.voices) != 0) {
      waveOutClose(device);
      device = NULL;
      return -1;
   }
   for (int i = 0; i < RING_CHUNKS; i++) {
      memset(&ring[i], 0, sizeof(ring[i]));
      ring[i].lpData = (LPSTR)ring_data[i];
      ring[i].dwBufferLength = sizeof(ring_data[i]);
      waveOutPrepareHeader(device, &ring[i], sizeof(ring[i]));
      ring[i].dwFlags |= WHDR_DONE;
   }
   ring_next = 0;
   written = 0;
   return 0;
}

/* What is queued plays out (a few chunks), so the last frame's sound is
 * heard; a device that stopped answering is not waited for long. */
static void sound_exit(int input)
{
   if (input || !device)
      return;
   const DWORD deadline = GetTickCount() + (MAX_CHUNKS + 2) * 17;
   while (queued() > 0 && (LONG)(deadline - GetTickCount()) > 0)
      Sleep(1);
   waveOutReset(device);
   for (WAVEHDR &h : ring)
      waveOutUnprepareHeader(device, &h, sizeof(h));
   waveOutClose(device);
   device = NULL;
   _mixer_exit();
}

static int sound_buffer_size(void)
{
   return MIX_FRAMES;
}

DIGI_DRIVER digi_windows = MIXER_DIGI_DRIVER(DIGI_WINDOWS, "Wave output, a chunk a frame",
                                             sound_detect, sound_init, sound_exit,
                                             sound_buffer_size);
