/* flyby.cpp - scenes 4 and 8: the hero crosses the screen in a straight line
 * at a constant speed; the scene ends on the first step that leaves it
 * wholly outside the screen (strict limits: x = 640 or y = 480 is not out).
 */
#include "moxu.h"

void flyby_scene(int x0, int y0, int dx, int dy)
{
   const int w = hero_bmp->w;
   const int h = hero_bmp->h;
   int ended = 0;

   if (scene_frame == 0) {
      sprite_x = x0;
      sprite_y = y0;
   } else {
      sprite_x += dx;
      sprite_y += dy;
      if (sprite_x < -w || sprite_x > 640 || sprite_y > 480 || sprite_y < -h) {
         scene_index++;
         scene_frame = 0;
         ended = 1;
      }
   }
   if (!ended)
      scene_frame++;

   masked_blit(hero_bmp, back_buffer, 0, 0, sprite_x, sprite_y, w, h);
}
