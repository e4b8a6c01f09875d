/* sound.cpp - the SDL digital sound driver: the library's own mixer, pulled
 * by SDL's audio device.
 *
 * SDLA opens SDL's default output (PipeWire, PulseAudio or ALSA, whichever
 * SDL finds) at 44100 Hz, 16-bit signed stereo, exactly as asked (SDL
 * converts if the device differs), and SDL's audio thread calls
 * _mix_some_samples() for every buffer, so the samples are the library's
 * mix, voice for voice, as moxu-capture records it.  The buffer is
 * [sdl] sound_buffer sample frames (default 512, 11.6 ms; a power of two
 * from 128 to 8192): a cue reaches the device within a buffer of its
 * play_sample(), and the server adds about one more.
 *
 * The mixer keeps its own lock (the system driver's mutexes), as with the
 * library's ALSA driver, whose thread mixes the same way.  No device: detect
 * answers FALSE (autodetection goes on to the library's drivers) and
 * install_sound() fails; the demo then plays silently.
 */
#include <cstring>

#include "platform.h"
#include <allegro/internal/aintern.h>

#define SOUND_RATE 44100

static SDL_AudioDeviceID device = 0;
static int buffer_frames = 512;
static int audio_started = 0;

static void pull(void *unused, Uint8 *stream, int len)
{
   (void)unused;
   if (len == buffer_frames * 4)
      _mix_some_samples((uintptr_t)stream, 0, TRUE);
   else
      memset(stream, 0, (size_t)len);
}

static int start_audio(void)
{
   if (!audio_started && SDL_InitSubSystem(SDL_INIT_AUDIO) == 0)
      audio_started = 1;
   return audio_started;
}

static void stop_audio(void)
{
   if (audio_started)
      SDL_QuitSubSystem(SDL_INIT_AUDIO);
   audio_started = 0;
}

static int digi_detect(int input)
{
   if (input)
      return FALSE;
   return start_audio();
}

static int digi_init(int input, int voices)
{
   if (input || !start_audio())
      return -1;
   buffer_frames = get_config_int("sdl", "sound_buffer", 512);
   if (buffer_frames < 128 || buffer_frames > 8192 || (buffer_frames & (buffer_frames - 1)))
      buffer_frames = 512;

   SDL_AudioSpec want, have;
   SDL_zero(want);
   want.freq = SOUND_RATE;
   want.format = AUDIO_S16SYS;
   want.channels = 2;
   want.samples = (Uint16)buffer_frames;
   want.callback = pull;
   device = SDL_OpenAudioDevice(NULL, 0, &want, &have, 0);
   if (device == 0) {
      ustrzcpy(allegro_error, ALLEGRO_ERROR_SIZE, SDL_GetError());
      stop_audio();
      return -1;
   }
   digi_sdl.voices = voices;
   if (_mixer_init(buffer_frames * 2, SOUND_RATE, TRUE, TRUE, &digi_sdl.voices) != 0) {
      SDL_CloseAudioDevice(device);
      device = 0;
      stop_audio();
      return -1;
   }
   SDL_PauseAudioDevice(device, 0);
   return 0;
}

static void digi_exit(int input)
{
   if (input || !device)
      return;
   SDL_CloseAudioDevice(device);
   device = 0;
   _mixer_exit();
   stop_audio();
}

/* The device's volume is the desktop's; the library's own scales the mix. */
static int digi_set_mixer_volume(int volume)
{
   (void)volume;
   return 0;
}

static int digi_get_mixer_volume(void)
{
   return -1;
}

static int digi_buffer_size(void)
{
   return buffer_frames;
}

DIGI_DRIVER digi_sdl = {
   DIGI_SDL, "", "", "SDL audio",
   0, 0, MIXER_MAX_SFX, MIXER_DEF_SFX,
   digi_detect, digi_init, digi_exit,
   digi_set_mixer_volume, digi_get_mixer_volume,
   NULL, NULL, digi_buffer_size,
   _mixer_init_voice, _mixer_release_voice, _mixer_start_voice, _mixer_stop_voice,
   _mixer_loop_voice,
   _mixer_get_position, _mixer_set_position,
   _mixer_get_volume, _mixer_set_volume, _mixer_ramp_volume, _mixer_stop_volume_ramp,
   _mixer_get_frequency, _mixer_set_frequency, _mixer_sweep_frequency,
   _mixer_stop_frequency_sweep,
   _mixer_get_pan, _mixer_set_pan, _mixer_sweep_pan, _mixer_stop_pan_sweep,
   _mixer_set_echo, _mixer_set_tremolo, _mixer_set_vibrato,
   0, 0, NULL, NULL, NULL, NULL, NULL, NULL
};
