/* caption.cpp - the caption cards of scenes 1, 3, 5, 7, 9 and 11: two
 * centred lines of the large font on black for 200 frames.  The cue sample
 * is the loop's, not the card's.
 */
#include "moxu.h"

void caption_card(const char *title, const char *subtitle)
{
   /* The texts are data, never a format. */
   textprintf_centre_ex(back_buffer, title_font, 320, 160, -1, -1, "%s", title);
   textprintf_centre_ex(back_buffer, title_font, 320, 230, -1, -1, "%s", subtitle);

   scene_frame++;
   if (scene_frame == 200) {
      scene_index++;
      scene_frame = 0;
   }
}
