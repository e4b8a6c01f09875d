/* frame_sound.cpp - the frames' sound in a program: a chunk of the mix a
 * frame into the sound clock, the queue a device thread takes from, and the
 * end's play-out (the API and its contract are at the top of frame_sound.h).
 *
 * Frame n's 735 sample frames are the n-th chunk of the mix, as
 * moxu-capture records it: wait_for_frame() calls frame_sound_mixed() once
 * the frame is composed and its wait is over, and the chunk goes to the
 * clock when the frame shows: at once where the frame is presented at its
 * blit, at the next vsync() where a display holds it for a retrace.  The
 * clock resamples it under its control loop into the queue, at the device's
 * rate.  The level it steers by is sound_ring_queued(): what the queue holds
 * and what the device's last take has not played by now, at the device's
 * rate.
 *
 * The program's thread alone pulls the mixer and feeds the clock; the
 * device's thread touches only the queue (a single-producer,
 * single-consumer ring).  Both read the same clock (steady_clock).
 */
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "backend.h"
#include "frame_sound.h"
#include "rules.h"
#include "sound_clock.h"

#define RING_FRAMES 32768       /* 0.74 s at 44100 Hz: more than the queue ever holds */
#define PENDING_MAX 4           /* chunks mixed, their frames not yet shown */
/* The clock's output, whatever the block: its target is a chunk, the block
 * and under half a chunk more. */
#define OUT_FRAMES (FRAME_SOUND_BLOCK_MAX + 4 * MIX_FRAMES)

static short ring_frames[2 * RING_FRAMES];
static sound_ring ring;
static sound_clock clock_state;
static short clock_out[2 * OUT_FRAMES];
static short pending[PENDING_MAX][2 * MIX_FRAMES];
static int pending_count = 0;
static int hold_chunks = 0;     /* chunks wait for frame_sound_shown() */
static std::atomic<int> running(0);
static void (*mix_chunk)(short *chunk);

static double now(void)
{
   return std::chrono::duration<double>(
      std::chrono::steady_clock::now().time_since_epoch()).count();
}

static void hand_over(void)
{
   for (int i = 0; i < pending_count; i++) {
      const int queued = sound_ring_queued(&ring, now());
      const int n = sound_clock_feed(&clock_state, pending[i], queued, clock_out);
      if (clock_state.resumed)
         sound_ring_break(&ring);
      sound_ring_put(&ring, clock_out, n);
   }
   pending_count = 0;
}

int frame_sound_begin(int rate, int block, void (*mix)(short *chunk))
{
   frame_sound_end();
   if (rate <= 0 || block < 1 || block > FRAME_SOUND_BLOCK_MAX || !mix)
      return -1;
   sound_ring_init(&ring, ring_frames, RING_FRAMES, rate);
   sound_clock_begin(&clock_state, rate, block);
   if (SOUND_CLOCK_OUT_MAX(&clock_state) > OUT_FRAMES)
      return -1;
   mix_chunk = mix;
   pending_count = 0;
   pace_frame_sound = frame_sound_mixed;
   running = 1;
   return 0;
}

void frame_sound_end(void)
{
   running = 0;
   pace_frame_sound = NULL;
}

int frame_sound_running(void)
{
   return running;
}

void frame_sound_mixed(void)
{
   if (!running)
      return;
   if (pending_count == PENDING_MAX)
      hand_over();
   mix_chunk(pending[pending_count++]);
   if (!hold_chunks)
      hand_over();
}

void frame_sound_shown(void)
{
   if (running)
      hand_over();
}

void frame_sound_hold(int until_shown)
{
   if (!until_shown && running)
      hand_over();
   hold_chunks = until_shown;
}

void frame_sound_drain(double device_s)
{
   if (!running || stop_requested())
      return;
   hand_over();
   const double until = now() + (double)sound_ring_queued(&ring, now()) / ring.rate + 0.05;
   while (!frame_sound_played() && now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
   if (!frame_sound_played())
      return;
   const double played = now() + device_s;
   while (now() < played)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

int frame_sound_take(short *out, int n)
{
   return sound_ring_take(&ring, out, n, now());
}

int frame_sound_played(void)
{
   return ring.read.load() >= ring.written.load();
}
