/* frame_sound.h - the frames' sound in a program: the library's mixer
 * pulled once a frame on the program's thread, each chunk handed to the
 * sound clock when its frame shows, and the queue a sound device plays on
 * a thread of its own.  sound_clock.h has the clock and the queue; this is
 * their one instance in a program, on the machine's steady clock, with the
 * rules of when: a backend's sound driver only opens its device, starts
 * this and hands the device what frame_sound_take() gives (the SDL
 * backend's, src/sdl/mixer_hooks.cpp; the Windows backend's WASAPI
 * driver, src/windows/sound.cpp).
 *
 * The program's side:
 *   frame_sound_begin(rate, block, mix)
 *       a device starts: it plays `rate` sample frames a second and takes
 *       `block` of them at a time (SDL's buffer, WASAPI's period).  mix(chunk)
 *       writes the library's next mix, MIX_FRAMES stereo s16 frames at
 *       MIX_RATE.  From then on wait_for_frame() (pace.cpp) calls
 *       frame_sound_mixed() once a frame.  -1 (and nothing started) for a
 *       block over FRAME_SOUND_BLOCK_MAX or no rate.
 *   frame_sound_end()            the device stops: nothing mixed after.
 *   frame_sound_running()        between the two.
 *   frame_sound_mixed()          the frame about to show: its chunk is
 *       mixed, and handed to the clock at once unless chunks are held.
 *   frame_sound_hold(until_shown)  1: chunks wait for frame_sound_shown()
 *       (a display whose vsync() shows the frame blitted before it);
 *       0: handed at once (and any waiting handed now).
 *   frame_sound_shown()          the frames mixed so far show now.
 *   frame_sound_drain(device_s)  the demo ends: the queue plays out, for as
 *       long as it lasts and 50 ms more (a device that has stopped taking
 *       is not waited for longer), then device_s seconds for what the
 *       device holds.  Not after a stop signal: that end is at once.
 * The device's side, on its own thread:
 *   k = frame_sound_take(out, n)
 *       the queue's next n stereo s16 frames at the device's rate, the
 *       first k of them sound (sound_ring_take's rule: a stall fades out
 *       and pauses, a resume fades in).  A device takes as it plays, the
 *       same n each time, and as soon as it needs them: what it holds
 *       beyond the take (WASAPI's buffer) is its own latency, constant.
 *   frame_sound_played()         every frame put on the queue was taken.
 */
#ifndef FRAME_SOUND_H
#define FRAME_SOUND_H

#define FRAME_SOUND_BLOCK_MAX 8192   /* the largest take, in frames */

int frame_sound_begin(int rate, int block, void (*mix)(short *chunk));
void frame_sound_end(void);
int frame_sound_running(void);
void frame_sound_mixed(void);
void frame_sound_hold(int until_shown);
void frame_sound_shown(void);
void frame_sound_drain(double device_s);
int frame_sound_take(short *out, int n);
int frame_sound_played(void);

#endif
