/* sound_clock.cpp - the frames' sound: a chunk a frame, resampled under a
 * control loop on the queue's level, and the queue that plays it (the API
 * and its contract are at the top of sound_clock.h).
 *
 * The loop.  With the queue at `queued` frames when chunk n comes, chunk n
 * is heard queued / rate after its frame: the level is the offset between
 * picture and sound, and the loop holds it at the target.  Two parts, both
 * read from the levels alone:
 *   - the clocks' ratio: the frames the consumer took between two feeds are
 *     what was put minus how the level moved, so the slope of "put -
 *     queued" over the chunks is the consumer's rate in chunks.  Each point
 *     is averaged over a second of feeds (a boxcar: a display's cadence,
 *     2-3-2-3-2 retraces at 144 Hz or a dropped frame every other at 30 Hz,
 *     averages out whole), the slope taken over up to ten seconds, and it is
 *     eased in, so the ratio never steps;
 *   - the level's own error, averaged the same way, pulls the ratio by
 *     KP a chunk of error: the level comes back to the target in a few
 *     seconds without ringing, and settles on it (the slope carries the
 *     rates' difference, so no error is needed to hold it).
 * The ratio is held within SOUND_CLOCK_SWING of its base.  A resume or a cut
 * starts the averages again (what was consumed while the consumer was
 * paused or stuck says nothing of its clock); the ratio learnt stays.
 *
 * The resampler: four-point Catmull-Rom interpolation between input frames,
 * two frames behind the input (the last two frames of a chunk are made with
 * the next one).  At a ratio of exactly 1 and a whole position it hands the
 * input through unchanged.
 */
#include <cmath>
#include <cstring>

#include "sound_clock.h"

/* The level loop: the ratio's share a chunk of level error (the level
 * comes back with a time constant of 200 chunks, 3.3 s, slow beside the
 * second of the average, so it never rings). */
#define KP 0.005
/* The clocks' ratio is measured once the average has a second behind it
 * and this many chunks more, and eased in over as many chunks: no step in
 * pitch when it first comes. */
#define SLOPE_FROM 90
#define EASE 30
#define CUT_ABOVE (2 * MIX_FRAMES)
#define SPLICE_AFTER 6
#define SPLICE_MAX (MIX_FRAMES - SOUND_CLOCK_FADE - 8)
/* The target: a frame may come up to a frame late (the pacer keeps its
 * schedule then, and the next one is on time) without the queue running
 * out under the consumer's next take and the fade's reserve, its present
 * this much more off its retrace (2 ms). */
#define LATE_MARGIN 88

static double clamp(double x, double limit)
{
   return x > limit ? limit : x < -limit ? -limit : x;
}

void sound_clock_begin(sound_clock *c, int out_rate, int block)
{
   memset(c, 0, sizeof *c);
   c->base = (double)out_rate / MIX_RATE;
   c->block = block;
   c->target = MIX_FRAMES + block + SOUND_CLOCK_FADE + LATE_MARGIN;
   c->ratio = c->base;
   c->clocks = 1.0;
   c->pos = SOUND_CLOCK_TAPS - 1;
}

/* The averages start again: what the consumer took while it was paused or
 * stuck says nothing of its clock. */
static void start_averages(sound_clock *c)
{
   c->since = 0;
   c->level_sum = 0;
}

/* The most frames the consumer took between two feeds of the last second. */
static int longest_wait(const sound_clock *c)
{
   long long longest = MIX_FRAMES;
   const long long n = c->since < SOUND_CLOCK_AVERAGE ? c->since : SOUND_CLOCK_AVERAGE;
   for (long long i = c->since - n + 1; i < c->since; i++) {
      const long long took = c->consumed[i % SOUND_CLOCK_SLOPE] -
                             c->consumed[(i - 1) % SOUND_CLOCK_SLOPE];
      if (took > longest)
         longest = took;
   }
   return (int)longest;
}

int sound_clock_target(const sound_clock *c)
{
   return c->target;
}

/* One feed's level (`level`: where the chunk goes; `queued`: the consumer's
 * own count) into the averages, and the ratio for the chunk. */
static void steer(sound_clock *c, int level, int queued)
{
   const int at = (int)(c->since % SOUND_CLOCK_AVERAGE);
   if (c->since >= SOUND_CLOCK_AVERAGE)
      c->level_sum -= c->levels[at];
   c->levels[at] = level;
   c->level_sum += level;
   c->consumed[c->since % SOUND_CLOCK_SLOPE] = c->put - queued;
   c->since++;

   /* The slope of the frames consumed over the chunks is the consumer's
    * rate in chunks, the clocks' ratio: a least-squares line through the
    * last SOUND_CLOCK_SLOPE feeds. */
   const long long m = c->since < SOUND_CLOCK_SLOPE ? c->since : SOUND_CLOCK_SLOPE;
   if (m >= SLOPE_FROM) {
      const long long first = c->since - m;
      const long long y0 = c->consumed[first % SOUND_CLOCK_SLOPE];
      const double mean_x = (m - 1) / 2.0;
      double sy = 0;
      for (long long i = 0; i < m; i++)
         sy += (double)(c->consumed[(first + i) % SOUND_CLOCK_SLOPE] - y0);
      const double mean_y = sy / (double)m;
      double sxy = 0, sxx = 0;
      for (long long i = 0; i < m; i++) {
         const double dx = (double)i - mean_x;
         sxy += dx * ((double)(c->consumed[(first + i) % SOUND_CLOCK_SLOPE] - y0) - mean_y);
         sxx += dx * dx;
      }
      const double measured = 1.0 + clamp(sxy / sxx / (MIX_FRAMES * c->base) - 1.0,
                                          SOUND_CLOCK_SWING);
      c->clocks += (measured - c->clocks) / EASE;
   }
   const int n = c->since < SOUND_CLOCK_AVERAGE ? (int)c->since : SOUND_CLOCK_AVERAGE;
   const double error = ((double)c->level_sum / n - c->target) / MIX_FRAMES;
   c->ratio = c->base * (1.0 + clamp(c->clocks - 1.0 - KP * error, SOUND_CLOCK_SWING));
}

/* Catmull-Rom between the input frames about `pos`, one channel. */
static double interpolate(const short *in, double pos, int ch)
{
   const int i = (int)pos;
   const double t = pos - i;
   const double x0 = in[2 * (i - 1) + ch], x1 = in[2 * i + ch];
   const double x2 = in[2 * (i + 1) + ch], x3 = in[2 * (i + 2) + ch];
   return x1 + 0.5 * t * (x2 - x0 + t * (2 * x0 - 5 * x1 + 4 * x2 - x3 +
                                         t * (3 * (x1 - x2) + x3 - x0)));
}

/* Input frames to splice out of this chunk: the queue has stood more than
 * a chunk over its target for the last SPLICE_AFTER feeds (the consumer
 * came back from a hiccup of its own, a sound server that stalled: its
 * sound is that much behind the frames, which the ratio would take seconds
 * to bring back); at most what one chunk can give. */
static int excess(const sound_clock *c)
{
   if (c->since < SPLICE_AFTER)
      return 0;
   long long least = c->levels[(c->since - 1) % SOUND_CLOCK_AVERAGE];
   for (long long i = c->since - SPLICE_AFTER; i < c->since; i++)
      if (c->levels[i % SOUND_CLOCK_AVERAGE] < least)
         least = c->levels[i % SOUND_CLOCK_AVERAGE];
   const long long over = least - c->target;
   if (over <= MIX_FRAMES)
      return 0;
   return over - MIX_FRAMES / 2 < SPLICE_MAX ? (int)(over - MIX_FRAMES / 2) : SPLICE_MAX;
}

static short to_sample(double v)
{
   const long s = lrint(v);
   return (short)(s > 32767 ? 32767 : s < -32768 ? -32768 : s);
}

int sound_clock_feed(sound_clock *c, const short *chunk, int queued, short *out)
{
   int n = 0;
   int keep = 1;
   int splice = 0;
   c->padded = 0;
   c->dropped = 0;
   c->resumed = 0;
   if (c->chunks == 0 || queued < c->block + SOUND_CLOCK_FADE) {
      /* The consumer is waiting, or will be at its next take (what it has
       * left fades out at the break put before this): put the chunk where
       * it is heard on time, the consumer starting at its next take after
       * that, half a block on average;
       * and, by up to half a chunk more, enough before it to last until the
       * next chunk, as long as the longest wait between chunks of late
       * (below 60 Hz chunks come in twos: this one may have come alone). */
      const int due = c->target - c->block / 2 - queued;
      const int lasting = longest_wait(c) + c->block + SOUND_CLOCK_FADE - MIX_FRAMES - queued;
      int pad = lasting <= due ? due : lasting < due + MIX_FRAMES / 2 ? lasting : due + MIX_FRAMES / 2;
      if (pad < 0)
         pad = 0;
      memset(out, 0, sizeof(short) * 2 * (size_t)pad);
      n = c->padded = pad;
      if (c->chunks > 0)
         c->fade_in = SOUND_CLOCK_FADE;
      c->resumes++;
      c->resumed = 1;
      start_averages(c);
      steer(c, queued + pad + c->block / 2, queued);
   }
   else if (queued > c->target + CUT_ABOVE) {
      keep = 0;
      c->cuts++;
      start_averages(c);
   }
   else {
      steer(c, queued, queued);
      splice = excess(c);
      if (splice > 0) {
         c->splices++;
         start_averages(c);
      }
   }
   c->spliced = splice;
   c->chunks++;

   /* [tail, chunk]: the positions of the output frames run over it. */
   enum { LEAD = SOUND_CLOCK_TAPS - 1 };
   short in[2 * (LEAD + MIX_FRAMES)];
   memcpy(in, c->tail, sizeof c->tail);
   memcpy(in + 2 * LEAD, chunk, sizeof(short) * 2 * MIX_FRAMES);
   const double step = 1.0 / c->ratio;
   const int fade_from = n;
   int at = -1;
   double pos = c->pos;
   for (; pos < MIX_FRAMES + 1; pos += step) {
      if (at < 0 && pos >= LEAD)
         at = n;
      if (!keep) {
         c->dropped++;
         continue;
      }
      /* A splice: the first SOUND_CLOCK_FADE frames cross from where the
       * chunk goes on to `splice` input frames further, which it then
       * goes on from. */
      const int crossing = splice > 0 ? n - fade_from : SOUND_CLOCK_FADE;
      for (int ch = 0; ch < 2; ch++) {
         double v = interpolate(in, pos, ch);
         if (crossing < SOUND_CLOCK_FADE) {
            const double g = (double)crossing / SOUND_CLOCK_FADE;
            v = v * (1 - g) + interpolate(in, pos + splice, ch) * g;
         }
         if (c->fade_in > 0)
            v *= (double)(n - fade_from) / SOUND_CLOCK_FADE;
         out[2 * n + ch] = to_sample(v);
      }
      if (c->fade_in > 0 && n - fade_from + 1 >= SOUND_CLOCK_FADE)
         c->fade_in = 0;
      n++;
      if (crossing == SOUND_CLOCK_FADE - 1) {
         pos += splice;
         splice = 0;
      }
   }
   c->pos = pos - MIX_FRAMES;
   memcpy(c->tail, in + 2 * MIX_FRAMES, sizeof c->tail);
   c->chunk_at = at < 0 ? n : at;
   if (!keep)
      return 0;
   c->put += n;
   return n;
}

/* ---- the queue ---- */

void sound_ring_init(sound_ring *r, short *storage, int frames, int rate)
{
   r->frames = storage;
   r->size = frames;
   r->rate = rate;
   r->written.store(0);
   r->read.store(0);
   r->last_take.store(0);
   r->break_at.store(0);
   r->state = SOUND_RING_PAUSED;
   r->fade_end = 0;
   r->fade_in = 0;
   r->pauses = 0;
}

int sound_ring_put(sound_ring *r, const short *frames, int n)
{
   const long long w = r->written.load(std::memory_order_relaxed);
   const long long room = r->size - (w - r->read.load(std::memory_order_acquire));
   if (n > room)
      n = (int)room;
   for (int i = 0; i < n; i++) {
      const int at = (int)((w + i) & (r->size - 1));
      r->frames[2 * at] = frames[2 * i];
      r->frames[2 * at + 1] = frames[2 * i + 1];
   }
   r->written.store(w + n, std::memory_order_release);
   return n;
}

void sound_ring_break(sound_ring *r)
{
   r->break_at.store(r->written.load(std::memory_order_relaxed), std::memory_order_release);
}

int sound_ring_queued(const sound_ring *r, double now)
{
   const long long held = r->written.load(std::memory_order_relaxed) -
                          r->read.load(std::memory_order_acquire);
   const unsigned long long take = (unsigned long long)r->last_take.load(std::memory_order_acquire);
   const double taken_at = (double)(take >> 16) / 1e6;
   const double unplayed = (double)(take & 0xffff) - (now - taken_at) * r->rate;
   return (int)held + (unplayed > 0 ? (int)lrint(unplayed) : 0);
}

int sound_ring_take(sound_ring *r, short *out, int n, double now)
{
   const long long rd = r->read.load(std::memory_order_relaxed);
   const long long held = r->written.load(std::memory_order_acquire) - rd;
   /* The sound playing ends where the queue does, or at a break before. */
   const long long brk = r->break_at.load(std::memory_order_acquire);
   const long long run = brk > rd && brk < rd + held ? brk - rd : held;
   if (r->state == SOUND_RING_PLAYING && run < n + SOUND_CLOCK_FADE) {
      r->state = SOUND_RING_FADING;
      r->fade_end = rd + run;
      r->pauses++;
   }
   else if (r->state == SOUND_RING_PAUSED && held >= n + SOUND_CLOCK_FADE) {
      r->state = SOUND_RING_PLAYING;
      r->fade_in = SOUND_CLOCK_FADE;
   }

   int k = 0;
   if (r->state == SOUND_RING_PLAYING)
      k = n;
   else if (r->state == SOUND_RING_FADING)
      k = r->fade_end - rd < n ? (int)(r->fade_end - rd) : n;
   for (int i = 0; i < k; i++) {
      const long long f = rd + i;
      const int at = (int)(f & (r->size - 1));
      double gain = 1.0;
      if (r->state == SOUND_RING_FADING && r->fade_end - f <= SOUND_CLOCK_FADE)
         gain = (double)(r->fade_end - f) / (SOUND_CLOCK_FADE + 1);
      else if (r->fade_in > 0) {
         gain = (double)(SOUND_CLOCK_FADE - r->fade_in + 1) / (SOUND_CLOCK_FADE + 1);
         r->fade_in--;
      }
      out[2 * i] = (short)lrint(r->frames[2 * at] * gain);
      out[2 * i + 1] = (short)lrint(r->frames[2 * at + 1] * gain);
   }
   memset(out + 2 * k, 0, sizeof(short) * 2 * (size_t)(n - k));
   if (r->state == SOUND_RING_FADING && rd + k == r->fade_end)
      r->state = SOUND_RING_PAUSED;
   r->read.store(rd + k, std::memory_order_release);
   const long long us = (long long)(now * 1e6);
   r->last_take.store((us << 16) | (k & 0xffff), std::memory_order_release);
   return k;
}
