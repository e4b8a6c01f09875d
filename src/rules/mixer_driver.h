/* mixer_driver.h - a digital sound driver of the library's kind whose voices
 * are the library's own software mixer (mixer.c), for every backend that
 * mixes in the program: the SDL layer (sound.cpp), the web's
 * (src/web/sound.cpp) and moxu-capture.
 *
 * Such a driver starts the mixer in its init (_mixer_init) and pulls it
 * with _mix_some_samples(); everything a voice does is the mixer's, so the
 * same play_sample() calls give the same samples on every backend.  The
 * device's own volume is left alone (the desktop's, the page's): the
 * library's volume scales the mix.  Needs <allegro/internal/aintern.h>.
 */
#ifndef MIXER_DRIVER_H
#define MIXER_DRIVER_H

static inline int mixer_set_device_volume(int volume)
{
   (void)volume;
   return 0;
}

static inline int mixer_get_device_volume(void)
{
   return -1;
}

/* The driver's table: id, its name, and its own detect, init, exit and
 * buffer_size; the voices are the mixer's. */
#define MIXER_DIGI_DRIVER(id, name, detect, init, exit, buffer_size)               \
   {                                                                                \
      id, "", "", name,                                                             \
      0, 0, MIXER_MAX_SFX, MIXER_DEF_SFX,                                           \
      detect, init, exit,                                                           \
      mixer_set_device_volume, mixer_get_device_volume,                             \
      NULL, NULL, buffer_size,                                                      \
      _mixer_init_voice, _mixer_release_voice, _mixer_start_voice, _mixer_stop_voice, \
      _mixer_loop_voice,                                                            \
      _mixer_get_position, _mixer_set_position,                                     \
      _mixer_get_volume, _mixer_set_volume, _mixer_ramp_volume,                     \
      _mixer_stop_volume_ramp,                                                      \
      _mixer_get_frequency, _mixer_set_frequency, _mixer_sweep_frequency,           \
      _mixer_stop_frequency_sweep,                                                  \
      _mixer_get_pan, _mixer_set_pan, _mixer_sweep_pan, _mixer_stop_pan_sweep,      \
      _mixer_set_echo, _mixer_set_tremolo, _mixer_set_vibrato,                      \
      0, 0, NULL, NULL, NULL, NULL, NULL, NULL                                      \
   }

#endif
