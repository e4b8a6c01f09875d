/* sound.cpp - the digital sound driver of the Windows backend: the
 * library's own mixer, pulled one chunk a presented frame, queued to the
 * default output device through WASAPI (shared mode, Windows Vista on).
 *
 * The demo's time is its frames, and the sound follows them: when frame n
 * is on the screen (display.cpp calls windows_sound_frame()), the mixer
 * makes the n-th chunk of 735 sample frames (44,100 Hz / 60), the same
 * chunk moxu-capture writes after its frame n, and it goes to the back of
 * the device's buffer.  What the buffer holds and the device has not yet
 * played (its padding) is the queue:
 *   - An empty queue (the start, or no frame for a while: the program
 *     stalled, the window dragged) gets LEAD_CHUNKS chunks of silence
 *     first, so a frame that comes a little late finds the device still
 *     playing; the device fell silent with the picture, and both go on
 *     together.  A cue is heard LEAD_CHUNKS chunks, plus the device's own
 *     latency, after its frame.
 *   - A chunk that does not fit the buffer (BUFFER_MS: frames faster than
 *     the device plays, a clock that drifts) is left out.
 * The queue's depth is what a rate controller steers by.  The device
 * converts the 44.1 kHz 16-bit stereo stream to its own format.
 *
 * Not waveOut: under Wine its play position lags what it has been handed
 * by 0.4 s on PulseAudio (measured), and every cue would come that late.
 */
#include "windows_backend.h"

#include <cstring>
#include <initguid.h>
#include <audioclient.h>
#include <mmdeviceapi.h>

#include <allegro/internal/aintern.h>

#include "backend.h"
#include "mixer_driver.h"

#define LEAD_CHUNKS  2                   /* silence ahead of the first chunk */
#define BUFFER_MS    200                 /* the device buffer asked for */

static IMMDevice *endpoint = NULL;
static IAudioClient *client = NULL;
static IAudioRenderClient *render = NULL;
static UINT32 buffer_frames = 0;         /* what the buffer holds */
static int com_started = 0;
static short mix_chunk[MIX_FRAMES * 2];

static void release_all(void)
{
   if (client)
      client->Stop();
   if (render)
      render->Release();
   if (client)
      client->Release();
   if (endpoint)
      endpoint->Release();
   render = NULL;
   client = NULL;
   endpoint = NULL;
   if (com_started)
      CoUninitialize();
   com_started = 0;
}

/* Sample frames handed to the device and not yet played. */
static UINT32 queued(void)
{
   UINT32 padding = 0;
   if (FAILED(client->GetCurrentPadding(&padding)))
      return 0;
   return padding;
}

static void queue_chunk(const short *samples)
{
   BYTE *data = NULL;
   if (queued() + MIX_FRAMES > buffer_frames ||
       FAILED(render->GetBuffer(MIX_FRAMES, &data)))
      return;
   memcpy(data, samples, sizeof(mix_chunk));
   render->ReleaseBuffer(MIX_FRAMES, 0);
}

void windows_sound_frame(void)
{
   if (!client)
      return;
   _mix_some_samples((uintptr_t)mix_chunk, 0, TRUE);
   if (queued() == 0) {
      static const short silence[MIX_FRAMES * 2] = { 0 };
      for (int i = 0; i < LEAD_CHUNKS; i++)
         queue_chunk(silence);
   }
   queue_chunk(mix_chunk);
}

static int sound_detect(int input)
{
   return input ? FALSE : TRUE;
}

/* The default output device, shared, opened for the mixer's format. */
static int open_device(void)
{
   HRESULT hr = CoInitializeEx(NULL, COINIT_MULTITHREADED);
   com_started = SUCCEEDED(hr);
   IMMDeviceEnumerator *devices = NULL;
   if (FAILED(CoCreateInstance(__uuidof(MMDeviceEnumerator), NULL, CLSCTX_ALL,
                               __uuidof(IMMDeviceEnumerator), (void **)&devices)))
      return -1;
   hr = devices->GetDefaultAudioEndpoint(eRender, eConsole, &endpoint);
   devices->Release();
   if (FAILED(hr) ||
       FAILED(endpoint->Activate(__uuidof(IAudioClient), CLSCTX_ALL, NULL, (void **)&client)))
      return -1;

   WAVEFORMATEX format;
   memset(&format, 0, sizeof(format));
   format.wFormatTag = WAVE_FORMAT_PCM;
   format.nChannels = 2;
   format.nSamplesPerSec = MIX_RATE;
   format.wBitsPerSample = 16;
   format.nBlockAlign = 4;
   format.nAvgBytesPerSec = MIX_RATE * 4;
   const REFERENCE_TIME duration = BUFFER_MS * 10000;    /* in 100 ns */
   if (FAILED(client->Initialize(AUDCLNT_SHAREMODE_SHARED,
                                 AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM |
                                 AUDCLNT_STREAMFLAGS_SRC_DEFAULT_QUALITY,
                                 duration, 0, &format, NULL)) ||
       FAILED(client->GetBufferSize(&buffer_frames)) ||
       FAILED(client->GetService(__uuidof(IAudioRenderClient), (void **)&render)) ||
       FAILED(client->Start()))
      return -1;
   return 0;
}

static int sound_init(int input, int voices)
{
   if (input)
      return -1;
   if (open_device() != 0) {
      release_all();
      ustrzcpy(allegro_error, ALLEGRO_ERROR_SIZE, get_config_text("No sound output device"));
      return -1;
   }
   digi_windows.voices = voices;
   if (_mixer_init(MIX_FRAMES * 2, MIX_RATE, TRUE, TRUE, &digi_windows.voices) != 0) {
      release_all();
      return -1;
   }
   return 0;
}

/* What is queued plays out (a few chunks), so the last frame's sound is
 * heard; a device that stopped answering is not waited for long. */
static void sound_exit(int input)
{
   if (input || !client)
      return;
   const DWORD deadline = GetTickCount() + BUFFER_MS + 50;
   while (queued() > 0 && (LONG)(deadline - GetTickCount()) > 0)
      Sleep(1);
   release_all();
   _mixer_exit();
}

static int sound_buffer_size(void)
{
   return MIX_FRAMES;
}

DIGI_DRIVER digi_windows = MIXER_DIGI_DRIVER(DIGI_WINDOWS, "WASAPI, a chunk a frame",
                                             sound_detect, sound_init, sound_exit,
                                             sound_buffer_size);
