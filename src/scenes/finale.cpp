/* finale.cpp - scene 12: the hero grows from one pixel at the top-left
 * corner into a square far larger than the screen under the verdict; step
 * 4600 is black, then the second verdict stands alone until step 5000.  The
 * step after that ends the script (scene 13) and is never shown.
 *
 * The stretched blit clips to the buffer, so a 4599-pixel square costs no
 * more than one the size of the screen.
 */
#include "moxu.h"

void finale_scene(void)
{
   scene_frame++;
   const int f = scene_frame;

   if (f <= 4599)
      masked_stretch_blit(hero_bmp, back_buffer, 0, 0, hero_bmp->w, hero_bmp->h,
                          0, 0, f, f);
   if (f == 400)
      play_sample(score_spl, 255, 128, 1000, 0);
   if (f > 400 && f <= 4599) {
      textprintf_centre_ex(back_buffer, title_font, 320, 200, -1, -1, "MOXU");
      textprintf_centre_ex(back_buffer, text_font, 320, 280, -1, -1, "is better than the world!");
   }
   if (f > 4600) {
      textprintf_centre_ex(back_buffer, title_font, 320, 200, -1, -1, "MOXU");
      textprintf_centre_ex(back_buffer, text_font, 320, 280, -1, -1, "stood the test!");
   }
   if (f > 5000) {
      scene_index++;
      scene_frame = 0;
   }
}
