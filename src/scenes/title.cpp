/* title.cpp - scene 0: the hero swings like a dying pendulum about the
 * centre line, re-triggering swing_spl at a pitch that falls with the swing;
 * once the swing is spent the title texts stand for 100 frames.
 *
 * The swing phase holds scene_frame at 0; it ends on the first step whose
 * truncated amplitude is below zero (frame 358 from the start value 500.0),
 * and the text phase counts 100 steps from there.
 */
#include <cmath>

#include "moxu.h"

/* sin(angle) * amplitude, computed in double, rounded to a float and then
 * truncated toward zero: the precision the timing of the title relies on. */
int swing_offset(int angle, int amplitude)
{
   const double pi = 3.141592653589793;
   const float offset = (float)(std::sin(angle * pi / 180.0) * amplitude);
   return (int)offset;
}

void title_scene(void)
{
   swing_angle += 10;
   if (swing_angle > 359)
      swing_angle = 0;

   swing_amp = (float)((double)swing_amp - 1.4);
   swing_amp_int = (int)swing_amp;
   sprite_x = swing_offset(swing_angle, swing_amp_int);

   if (swing_amp_int < 0) {
      sprite_x = 0;
      textprintf_centre_ex(back_buffer, title_font, 320, 160, -1, -1, "'Dunro'");
      textprintf_centre_ex(back_buffer, title_font, 320, 230, -1, -1, "Moxu VS World");
      scene_frame++;
      if (scene_frame == 100) {
         scene_index++;
         scene_frame = 0;
      }
   }

   /* The hero hangs in front of the texts. */
   masked_blit(hero_bmp, back_buffer, 0, 0, 320 - hero_bmp->w / 2 + sprite_x, 60,
               hero_bmp->w, hero_bmp->h);

   /* Made on every step, whatever the amplitude: at zero or below it is the
    * library's to decide what such a pitch sounds like. */
   play_sample(swing_spl, 255, 100, swing_amp_int, 0);
}
