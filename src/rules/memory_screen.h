/* memory_screen.h - the FRAME_W x FRAME_H RGB565 screen in memory of the
 * backends that present from memory (moxu-capture, the web page).
 *
 * memory_screen_open() is such a graphics driver's init: the mode the demo
 * asks for, 16 bits and no bigger virtual screen, or NULL with `refusal`
 * in allegro_error.  The screen is a bitmap over memory_screen_pixels made
 * by _make_bitmap, as a real linear driver's is, in the RGB565 layout (the
 * driver's to say, as a real display's visual is: the library's own
 * default 16-bit layout here is BGR, and everything loaded after the mode
 * is converted to it), black at first.  The blit of a memory bitmap to it
 * (the screen's own copy of the vtable is hooked) is the frame's end: the
 * library's blit, then presented().  Needs <allegro/internal/aintern.h>.
 */
#ifndef MEMORY_SCREEN_H
#define MEMORY_SCREEN_H

#include <allegro.h>

#include "backend.h"

extern unsigned short memory_screen_pixels[FRAME_W * FRAME_H];

BITMAP *memory_screen_open(GFX_DRIVER *driver, int w, int h, int v_w, int v_h, int depth,
                           const char *refusal, void (*presented)(void));

/* The driver's table: id, its name, and its own init, exit and vsync. */
#define MEMORY_SCREEN_GFX_DRIVER(id, name, init, exit, vsync)                    \
   {                                                                             \
      id, "", "", name,                                                          \
      init, exit,                                                                \
      NULL,                   /* scroll */                                       \
      vsync,                                                                     \
      NULL,                   /* set_palette: 16-bit, none */                    \
      NULL, NULL, NULL,       /* request_scroll, poll_scroll, triple buffer */   \
      NULL, NULL, NULL, NULL, /* video bitmaps */                                \
      NULL, NULL,             /* system bitmaps */                               \
      NULL, NULL, NULL, NULL, /* mouse */                                        \
      NULL, NULL, NULL, NULL, /* drawing_mode, save/restore state, blender */    \
      NULL,                   /* fetch_mode_list */                              \
      FRAME_W, FRAME_H,                                                          \
      TRUE,                   /* linear */                                       \
      FRAME_W * FRAME_H * 2, FRAME_W * FRAME_H * 2, FRAME_W * FRAME_H * 2,       \
      0,                                                                         \
      FALSE                   /* windowed: it stands for the full screen */   \
   }

#endif
