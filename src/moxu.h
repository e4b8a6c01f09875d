/* moxu.h - what the demo runner and the scenes share.
 *
 * The demo is one thread of plain procedural code: the runner (main.cpp)
 * owns start-up, the asset handles, the frame loop and shutdown; each scene
 * kind (one source in scenes/) is a one-step routine that draws into back_buffer,
 * starts or adjusts samples and advances scene_frame / scene_index.
 * Every duration is a count of frames; the frame counter is the only clock.
 */
#ifndef MOXU_H
#define MOXU_H

#include <allegro.h>

#include "backend.h"            /* what a backend gives the demo, and the demo a backend */

/* Demo state, set by start-up and changed only by the scenes. */
extern int scene_index;         /* current scene, 0..12; 13 = script over */
extern int scene_frame;         /* steps the current scene has taken */
extern int sprite_x;            /* hero position (title: offset from centre) */
extern int sprite_y;            /* hero top edge */
extern int swing_angle;         /* title pendulum angle, degrees */
extern float swing_amp;         /* title swing amplitude, falls 1.4 a step */
extern int swing_amp_int;       /* swing_amp truncated; also the swing pitch */

/* Loaded once at start-up, released at shutdown. */
extern DATAFILE *demo_data;     /* the whole datafile */
extern BITMAP *back_buffer;     /* FRAME_W x FRAME_H memory bitmap, every frame's canvas */
extern BITMAP *hero_bmp;        /* Moxu; W and H always mean its size */
extern BITMAP *clock_bmp;       /* opponent of bout 1 */
extern BITMAP *friends_bmp;     /* opponent of bout 2 */
extern BITMAP *furniture_bmp;   /* opponent of bout 3 */
extern FONT *title_font;        /* large colour font: titles, cards, "MOXU" */
extern FONT *text_font;         /* small colour font: bubbles, finale verdict */
extern SAMPLE *swing_spl;       /* re-triggered every title frame */
extern SAMPLE *part_spl;        /* cue of the announcement cards */
extern SAMPLE *score_spl;       /* cue of the score cards, and finale step 400 */
extern SAMPLE *flyby_spl;       /* cue of the fly-bys, at 0.8 speed */
extern SAMPLE *rise_spl;        /* loops while the hero rises */
extern SAMPLE *bubble_spl;      /* the thought bubble appears */
extern SAMPLE *finale_spl;      /* the finale's tune */

/* main.cpp */
void load_assets(void);
void free_assets(void);
int assets_match_table(const DATAFILE *data);

/* scenes/ */
int swing_offset(int angle, int amplitude);
void title_scene(void);
void caption_card(const char *title, const char *subtitle);
void dialogue_scene(BITMAP *picture, int picture_w, int picture_h,
                    const char *line1, const char *line2,
                    const char *line3, const char *line4);
void flyby_scene(int x0, int y0, int dx, int dy);
void finale_scene(void);

#endif
