/* dialogue.cpp - the bouts of scenes 2, 6 and 10: the opponent stands at
 * (200, 60), the hero rises from below the bottom edge at x = 430 to a
 * looping sound, then three dots and a thought bubble with four lines appear.
 *
 * Every threshold is measured from H, the hero's height, so the timing does
 * not depend on the opponent's picture.  The scene takes H + 321 steps.
 */
#include "moxu.h"

void dialogue_scene(BITMAP *picture, int picture_w, int picture_h,
                    const char *line1, const char *line2,
                    const char *line3, const char *line4)
{
   const int f = scene_frame;
   const int h = hero_bmp->h;
   const int white = 0xFFFF;

   if (f == 0)
      sprite_y = 480;
   if (f == 50)
      play_sample(rise_spl, 255, 128, 1000, 1);
   if (f > 50 && f < h + 50)
      sprite_y--;
   /* Looping off: the rising sound ends at the end of its current pass. */
   if (f == h + 50)
      adjust_sample(rise_spl, 255, 128, 1000, 0);

   if (f > h + 50 && f < h + 320)
      circle(back_buffer, 470, 370, 9, white);
   if (f > h + 80 && f < h + 320)
      circle(back_buffer, 450, 340, 10, white);
   if (f > h + 105 && f < h + 320)
      circle(back_buffer, 480, 320, 6, white);
   if (f == h + 120)
      play_sample(bubble_spl, 255, 128, 1000, 0);
   if (f > h + 120 && f < h + 320) {
      ellipse(back_buffer, 490, 250, 100, 50, white);
      textprintf_ex(back_buffer, text_font, 449, 206, -1, -1, "%s", line1);
      textprintf_ex(back_buffer, text_font, 406, 226, -1, -1, "%s", line2);
      textprintf_ex(back_buffer, text_font, 406, 246, -1, -1, "%s", line3);
      textprintf_ex(back_buffer, text_font, 451, 266, -1, -1, "%s", line4);
   }

   if (f > h + 320) {
      scene_index++;
      scene_frame = 0;
      return;
   }

   scene_frame++;
   masked_blit(picture, back_buffer, 0, 0, 200, 60, picture_w, picture_h);
   masked_blit(hero_bmp, back_buffer, 0, 0, 430, sprite_y, hero_bmp->w, h);
}
