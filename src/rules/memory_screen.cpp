/* memory_screen.cpp - the RGB565 screen in memory that moxu-capture and the
 * web page present from (memory_screen.h tells the contract).
 */
#include <cstring>

#include <allegro.h>
#include <allegro/internal/aintern.h>

#include "memory_screen.h"

unsigned short memory_screen_pixels[FRAME_W * FRAME_H];

static void (*library_blit_from_memory)(BITMAP *, BITMAP *, int, int, int, int, int, int);
static void (*frame_out)(void);

/* blit() from a memory bitmap onto the screen (a video bitmap) lands here:
 * that is the loop's present. */
static void present_blit(BITMAP *source, BITMAP *dest, int source_x, int source_y,
                         int dest_x, int dest_y, int width, int height)
{
   library_blit_from_memory(source, dest, source_x, source_y, dest_x, dest_y, width, height);
   frame_out();
}

BITMAP *memory_screen_open(GFX_DRIVER *driver, int w, int h, int v_w, int v_h, int depth,
                           const char *refusal, void (*presented)(void))
{
   if (w != FRAME_W || h != FRAME_H || v_w > FRAME_W || v_h > FRAME_H || depth != 16) {
      ustrzcpy(allegro_error, ALLEGRO_ERROR_SIZE, refusal);
      return NULL;
   }
   _rgb_r_shift_16 = 11;
   _rgb_g_shift_16 = 5;
   _rgb_b_shift_16 = 0;
   memset(memory_screen_pixels, 0, sizeof(memory_screen_pixels));
   BITMAP *b = _make_bitmap(FRAME_W, FRAME_H, (uintptr_t)memory_screen_pixels, driver, 16,
                            FRAME_W * 2);
   if (!b)
      return NULL;
   frame_out = presented;
   library_blit_from_memory = b->vtable->blit_from_memory;
   b->vtable->blit_from_memory = present_blit;
   return b;
}
