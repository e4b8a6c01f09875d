/* sound.cpp - the digital sound driver of the Windows backend: the frames'
 * sound (src/rules/frame_sound.h) on the default output device through
 * WASAPI (shared mode, event-driven, Windows Vista on).
 *
 * The demo's time is its frames, and the sound follows them: once a frame
 * is composed and its wait is over (pace.cpp), the library's mixer makes
 * its chunk of 735 sample frames (44,100 Hz / 60), the same chunk
 * moxu-capture writes after that frame, and the sound clock resamples it,
 * by a ratio within 0.5% steered by the queue's level, into the queue at
 * the device's own rate.  A render thread hands the device the queue, one
 * device period at a time, as the device asks for it (its event), keeping
 * KEEP_PERIODS periods in the device's buffer: the queue's take rule is
 * the SDL backend's, so when no frame comes (the program stalled, the
 * window dragged) the sound fades out within a chunk and pauses, and picks
 * up in step with the next frame.  What the device's buffer holds beyond
 * the take is its own latency, a period or two.  Chunk n is heard the
 * queue's target (a chunk, a period, the fade's reserve and room for a late
 * frame: 31.6 ms at 44.1 kHz) after frame n shows, plus that.
 *
 * The stream is 16-bit stereo at the device's mix rate (the clock
 * resamples; Windows converts only the sample format).  At the end the
 * queue plays out before the device closes.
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
#include "frame_sound.h"
#include "mixer_driver.h"

#define BUFFER_MS    100                 /* the device buffer asked for: room, not latency */
#define KEEP_PERIODS 2                   /* periods kept in the device's buffer */

static IMMDevice *endpoint = NULL;
static IAudioClient *client = NULL;
static IAudioRenderClient *render = NULL;
static HANDLE wake = NULL;               /* the device's event: it wants a period */
static HANDLE render_thread = NULL;
static volatile LONG stopping = 0;
static UINT32 buffer_frames = 0;         /* what the device's buffer holds */
static int period_frames = 0;            /* the device's period, at its rate */
static int device_rate = 0;
static int com_started = 0;

static void release_all(void)
{
   if (render_thread) {
      InterlockedExchange(&stopping, 1);
      SetEvent(wake);
      WaitForSingleObject(render_thread, INFINITE);
      CloseHandle(render_thread);
      render_thread = NULL;
   }
   if (client)
      client->Stop();
   if (render)
      render->Release();
   if (client)
      client->Release();
   if (endpoint)
      endpoint->Release();
   if (wake)
      CloseHandle(wake);
   render = NULL;
   client = NULL;
   endpoint = NULL;
   wake = NULL;
   if (com_started)
      CoUninitialize();
   com_started = 0;
}

/* The device's buffer topped up from the queue, a period at a time, to
 * KEEP_PERIODS of them (half a period's leeway for a device whose padding
 * falls smoothly rather than a period at once). */
static void fill(void)
{
   UINT32 padding = 0;
   if (FAILED(client->GetCurrentPadding(&padding)))
      return;
   const UINT32 keep = KEEP_PERIODS * period_frames - period_frames / 2;
   while (padding < keep && padding + period_frames <= buffer_frames) {
      BYTE *data = NULL;
      if (FAILED(render->GetBuffer(period_frames, &data)))
         return;
      frame_sound_take((short *)data, period_frames);
      render->ReleaseBuffer(period_frames, 0);
      padding += period_frames;
   }
}

/* The render thread: woken by the device each period (and every two
 * periods at the latest, should its event not come). */
static DWORD WINAPI render_main(void *)
{
   const HRESULT com = CoInitializeEx(NULL, COINIT_MULTITHREADED);
   SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
   const DWORD wait_ms = 2000 * period_frames / device_rate + 1;
   while (!stopping) {
      WaitForSingleObject(wake, wait_ms);
      if (!stopping)
         fill();
   }
   if (SUCCEEDED(com))
      CoUninitialize();
   return 0;
}

/* The frame's chunk, from the library's mixer. */
static void mix_chunk(short *chunk)
{
   _mix_some_samples((uintptr_t)chunk, 0, TRUE);
}

static int sound_detect(int input)
{
   return input ? FALSE : TRUE;
}

/* The default output device, shared, event-driven, opened at its own rate
 * for 16-bit stereo; its period noted. */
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

   WAVEFORMATEX *mix = NULL;
   REFERENCE_TIME period = 0;
   if (FAILED(client->GetMixFormat(&mix)))
      return -1;
   device_rate = (int)mix->nSamplesPerSec;
   CoTaskMemFree(mix);
   if (FAILED(client->GetDevicePeriod(&period, NULL)) || period <= 0)
      period = 100000;                                   /* 10 ms, in 100 ns */
   period_frames = (int)((device_rate * (long long)period + 5000000) / 10000000);
   if (device_rate <= 0 || period_frames < 1 || period_frames > FRAME_SOUND_BLOCK_MAX)
      return -1;

   WAVEFORMATEX format;
   memset(&format, 0, sizeof(format));
   format.wFormatTag = WAVE_FORMAT_PCM;
   format.nChannels = 2;
   format.nSamplesPerSec = device_rate;
   format.wBitsPerSample = 16;
   format.nBlockAlign = 4;
   format.nAvgBytesPerSec = device_rate * 4;
   const REFERENCE_TIME duration = BUFFER_MS * 10000;    /* in 100 ns */
   wake = CreateEvent(NULL, FALSE, FALSE, NULL);
   if (!wake ||
       FAILED(client->Initialize(AUDCLNT_SHAREMODE_SHARED,
                                 AUDCLNT_STREAMFLAGS_EVENTCALLBACK |
                                 AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM |
                                 AUDCLNT_STREAMFLAGS_SRC_DEFAULT_QUALITY,
                                 duration, 0, &format, NULL)) ||
       FAILED(client->SetEventHandle(wake)) ||
       FAILED(client->GetBufferSize(&buffer_frames)) ||
       buffer_frames < (UINT32)(KEEP_PERIODS * period_frames) ||
       FAILED(client->GetService(__uuidof(IAudioRenderClient), (void **)&render)))
      return -1;
   return 0;
}

/* The device starts on a buffer of silence (the queue is paused until the
 * first frame), and the render thread with it. */
static int start_device(void)
{
   fill();
   stopping = 0;
   if (FAILED(client->Start()))
      return -1;
   render_thread = CreateThread(NULL, 0, render_main, NULL, 0, NULL);
   return render_thread ? 0 : -1;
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
   if (frame_sound_begin(device_rate, period_frames, mix_chunk) != 0 || start_device() != 0) {
      frame_sound_end();
      release_all();
      _mixer_exit();
      ustrzcpy(allegro_error, ALLEGRO_ERROR_SIZE, get_config_text("No sound output device"));
      return -1;
   }
   return 0;
}

/* The queue plays out (a few chunks), so the last frame's sound is heard,
 * and then what the device holds (KEEP_PERIODS periods and the stream's
 * own latency); a device that stopped taking is not waited for long. */
static void sound_exit(int input)
{
   if (input || !client)
      return;
   REFERENCE_TIME latency = 0;
   if (FAILED(client->GetStreamLatency(&latency)) || latency < 0)
      latency = 0;
   frame_sound_drain((double)KEEP_PERIODS * period_frames / device_rate + latency / 1e7);
   frame_sound_end();
   release_all();
   _mixer_exit();
}

static int sound_buffer_size(void)
{
   return MIX_FRAMES;
}

DIGI_DRIVER digi_windows = MIXER_DIGI_DRIVER(DIGI_WINDOWS, "WASAPI, the frames' sound",
                                             sound_detect, sound_init, sound_exit,
                                             sound_buffer_size);
