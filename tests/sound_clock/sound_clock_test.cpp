/* sound_clock_test.cpp - the sound clock (src/rules/sound_clock.h) on fake
 * clocks: the whole demo at every display rate and device clock, stalls of
 * the program and of the device, the queue's fades, and the resampler.
 *
 * The runs are sound_sim.h's: the SDL backend's holds on a simulated display,
 * a device taking its blocks at its own rate, and each chunk's content a
 * ramp through the input, so that where every frame put came from can be
 * read back.  Exact on any machine.
 */
#include <cmath>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "sound_sim.h"

typedef sim_consumer consumer;
static const sim_consumer *const consumers = sim_consumers;

#define OFFSET_MS 20.0        /* chunk heard - frame shown, beyond the queue's own latency */

/* ---- the whole demo at every rate ---- */

TEST(SoundClock, WholeDemoAtEveryDisplayAndDeviceClock)
{
   for (const consumer &k : sim_consumers)
      for (double hz : sim_displays)
         for (double ppm : sim_devices) {
            const sim_run run = sim_play(sim_row(hz, ppm, k));
            const sim_figures f = sim_measure(run, 1.0);
            const std::string row = std::string(k.name) + " at " + std::to_string(hz) + " Hz, " +
                                    std::to_string((int)ppm) + " ppm";
            ASSERT_EQ(run.chunks.size(), (size_t)SIM_DEMO_FRAMES) << row;
            EXPECT_EQ(f.gaps, 0) << row;
            EXPECT_EQ(f.cuts, 0) << row;
            EXPECT_EQ(f.unheard, 0) << row;
            EXPECT_EQ(run.taken, (long long)run.stream.size() / 2) << row << ": every frame put is played";
            EXPECT_GE(f.ratio_min, 1 - SOUND_CLOCK_SWING - 1e-12) << row;
            EXPECT_LE(f.ratio_max, 1 + SOUND_CLOCK_SWING + 1e-12) << row;
            /* No wobble: a third of a cent at most from one chunk to the next. */
            EXPECT_LT(f.ratio_step, 0.0002) << row;
            EXPECT_LE(f.offset_max * 1e3, OFFSET_MS) << row;
            EXPECT_GE(f.offset_min * 1e3, -OFFSET_MS) << row;
            EXPECT_LE(std::fabs(f.last_offset) * 1e3, OFFSET_MS) << row << ": the last chunk";
            EXPECT_LT(sim_stray(run), 0.25) << row << ": the chunks in order, none dropped or repeated";
         }
}

/* At a steady rate the level settles on the target: the second half of the
 * demo is heard within a block of its frames, whatever the clocks. */
TEST(SoundClock, TheLevelSettlesOnTheTarget)
{
   static const double displays[] = { 59.94, 60.05, 59.75, 119.88 };
   static const double devices[] = { -500, 500 };
   for (double hz : displays)
      for (double ppm : devices) {
         sim_setup s;
         s.display_hz = hz;
         s.ppm = ppm;
         const sim_run run = sim_play(s);
         double sum = 0;
         int n = 0;
         for (size_t i = run.chunks.size() / 2; i < run.chunks.size(); i++, n++)
            sum += run.chunks[i].heard - run.chunks[i].handed - run.target_s;
         EXPECT_LT(std::fabs(sum / n) * MIX_RATE, 64) << hz << " Hz, " << ppm << " ppm";
      }
}

/* ---- stalls ---- */

struct stall_case {
   double hz;
   int after;
   double seconds;
};

TEST(SoundClock, AStallPausesTheSoundWithinAChunkAndResumesInStep)
{
   static const double displays[] = { 59.94, 60.02, 143.9, 30 };
   static const int points[] = { 120, 3000, 6000, 8500 };   /* the title, a fly-by, the finale */
   static const double lengths[] = { 0.1, 0.5, 3.0 };
   for (double hz : displays)
      for (int after : points)
         for (double seconds : lengths)
            for (const consumer &k : { consumers[0], consumers[1], consumers[3] }) {
               sim_setup s;
               s.display_hz = hz;
               s.ppm = 200;
               s.block = k.block;
               s.coarse = k.coarse;
               s.stalls.push_back({ after, seconds });
               const sim_run run = sim_play(s);
               const std::string row = std::string(k.name) + " at " + std::to_string(hz) +
                                       " Hz, " + std::to_string(seconds) + " s after frame " +
                                       std::to_string(after);
               const double end = run.chunks.back().handed;
               std::vector<sim_pause> pauses;
               for (const sim_pause &p : run.pauses)
                  if (p.from < end)
                     pauses.push_back(p);
               ASSERT_EQ(pauses.size(), 1u) << row << ": one pause, the stall's";
               const sim_pause &p = pauses[0];

               /* Everything put before the stall is played, to its end, and
                * nothing after: the sound stops with the last chunk of the
                * picture, one chunk after it was due to start. */
               long long put = 0;
               for (int i = 0; i <= after; i++)
                  put += run.chunks[i].made;
               EXPECT_EQ(p.last, put) << row;
               const sim_chunk &last = run.chunks[after];
               const double stopped = p.from - last.handed - run.target_s;
               EXPECT_LE(stopped, (MIX_FRAMES + k.block) / (double)MIX_RATE + 0.001)
                  << row;
               EXPECT_GE(stopped, MIX_FRAMES / (double)MIX_RATE - OFFSET_MS / 1e3) << row;

               /* Resumed in step: the first chunk after it heard on time, and
                * every chunk from then on. */
               const sim_chunk &next = run.chunks[after + 1];
               EXPECT_LE(std::fabs(next.heard - next.handed - run.target_s) * 1e3, OFFSET_MS) << row;
               EXPECT_GT(p.to, next.handed - 1e-9) << row << ": not before its frame";
               for (size_t i = after + 1; i < run.chunks.size(); i++) {
                  const sim_chunk &c = run.chunks[i];
                  ASSERT_LE(std::fabs(c.heard - c.handed - run.target_s) * 1e3, OFFSET_MS)
                     << row << ", chunk " << i;
               }
               EXPECT_EQ(run.cuts, 0) << row;
               EXPECT_EQ(run.taken, (long long)run.stream.size() / 2) << row;
               EXPECT_LT(sim_stray(run), 0.25) << row << ": no sample played twice, none skipped";
            }
}

/* A frame up to a frame late, the pacer keeping its schedule (no vsync:
 * Xvfb, the surface path), does not pause the sound: the queue has room
 * for it.  One more than a frame late starts a new schedule, and the sound
 * pauses and picks up in step with it, whatever the consumer's take: also
 * where the queue has not run dry yet when the chunk comes, but would at
 * the next take (a 441- or 512-frame take, a frame 19-25 ms late), the
 * sound before fades out at a break and the chunk is heard on time. */
TEST(SoundClock, AFrameLateByLessThanAFrameDoesNotPauseTheSound)
{
   static const struct {
      double late;        /* s, after the frame before was shown (+-2 ms off its due time) */
      size_t pauses;      /* the end's included */
   } cases[] = {
      { 0.005, 1 }, { 0.010, 1 }, { 0.0145, 1 }, { 0.019, 2 }, { 0.021, 2 }, { 0.025, 2 },
   };
   for (const auto &c : cases)
      for (const consumer &k : sim_consumers) {
         sim_setup s;
         s.display_hz = 0;
         s.block = k.block;
         s.coarse = k.coarse;
         s.stalls = { { 3000, c.late + 1.0 / FRAME_RATE } };   /* the next frame this late */
         const sim_run run = sim_play(s);
         EXPECT_EQ(run.pauses.size(), c.pauses) << k.name << ", " << c.late << " s late";
         for (size_t i = 60; i < run.chunks.size(); i++)
            ASSERT_LE(std::fabs(run.chunks[i].heard - run.chunks[i].handed - run.target_s) * 1e3,
                      OFFSET_MS) << k.name << ", " << c.late << " s late, chunk " << i;
         EXPECT_LT(sim_stray(run), 0.25) << k.name << ", " << c.late << " s late";
      }
}

/* Two stalls close together, and one in the first second. */
TEST(SoundClock, StallsOneAfterAnother)
{
   sim_setup s;
   s.display_hz = 59.94;
   s.stalls = { { 30, 0.5 }, { 2000, 0.1 }, { 2010, 0.1 }, { 2020, 3.0 } };
   const sim_run run = sim_play(s);
   EXPECT_EQ(run.pauses.size(), 5u);   /* four stalls and the end */
   for (size_t i = 1; i < run.chunks.size(); i++)
      EXPECT_LE(std::fabs(run.chunks[i].heard - run.chunks[i].handed - run.target_s) * 1e3, OFFSET_MS)
         << "chunk " << i;
   EXPECT_LT(sim_stray(run), 0.25);
}

/* A program that makes a frame only every 40 ms for a while (each frame
 * more than a frame late, each a new schedule): the sound pauses and
 * resumes with the frames, each chunk heard near its frame, every frame put
 * played once, and what is put before a chunk never more than
 * SOUND_CLOCK_OUT_MAX allows (sim_play checks).  At 30 Hz a chunk may come
 * while the queue still plays but runs low (silence cannot go in then): it
 * is heard early by what the queue lacks, here up to 21 ms. */
TEST(SoundClock, AProgramTooSlowForItsFrames)
{
   for (double hz : { 60.0, 30.0 }) {
      sim_setup s;
      s.display_hz = hz;
      for (int f = 1000; f < 1100; f++)
         s.stalls.push_back({ f, 0.04 });
      const sim_run run = sim_play(s);
      EXPECT_GE(run.pauses.size(), 50u) << hz << " Hz";
      for (size_t i = 1001; i < run.chunks.size(); i++) {
         const sim_chunk &c = run.chunks[i];
         ASSERT_LE(std::fabs(c.heard - c.handed - run.target_s) * 1e3, OFFSET_MS + 5)
            << hz << " Hz, chunk " << i;
      }
      EXPECT_EQ(run.taken, (long long)run.stream.size() / 2) << hz << " Hz";
      EXPECT_LT(sim_stray(run), 0.25) << hz << " Hz";
   }
}

/* A device that stops taking (a sound server stopped): the queue is not let
 * grow beyond two chunks over its target, and once the device plays again
 * the excess is spliced out, so the sound is back on its frames within a
 * few chunks; every other frame played in order. */
TEST(SoundClock, AStuckDeviceCutsAndComesBackInStep)
{
   for (double stuck : { 0.05, 0.1, 2.0 }) {
      sim_setup s;
      s.display_hz = 60.02;
      s.stuck_at = 30;
      s.stuck_for = stuck;
      const sim_run run = sim_play(s);
      const double back = s.stuck_at + s.stuck_for;
      int splices = 0;
      for (const sim_chunk &c : run.chunks) {
         splices += c.spliced > 0;
         if (c.heard < 0 || c.handed < back || c.spliced)
            continue;
         EXPECT_LE(c.heard - c.handed - run.target_s,
                   (2.0 * MIX_FRAMES + 256) / MIX_RATE + 0.001) << stuck << " s";
         if (c.handed > back + 0.3) {
            EXPECT_LE(std::fabs(c.heard - c.handed - run.target_s) * 1e3, OFFSET_MS) << stuck << " s";
         }
      }
      EXPECT_GE(splices, 1) << stuck << " s";
      if (stuck > 1) {
         EXPECT_GT(run.cuts, 100);
      }
      for (double t : run.cut_times) {
         EXPECT_GE(t, s.stuck_at);
         EXPECT_LE(t, back + 0.1);
      }
      EXPECT_LT(sim_stray(run), 0.25) << stuck << " s";
   }
}

/* ---- the queue ---- */

/* A full-scale square wave, so a step of the gain shows as a step. */
static void square(short *frames, int n, long long from)
{
   for (int i = 0; i < n; i++) {
      const short v = ((from + i) / 50) % 2 ? 30000 : -30000;
      frames[2 * i] = frames[2 * i + 1] = v;
   }
}

TEST(SoundRing, AStallFadesOutThenPausesThenFadesIn)
{
   static short storage[2 * 4096];
   sound_ring r;
   sound_ring_init(&r, storage, 4096, MIX_RATE);
   short in[2 * 1000], out[2 * 256];
   square(in, 1000, 0);
   ASSERT_EQ(sound_ring_put(&r, in, 1000), 1000);

   /* Paused at first: a take that cannot leave the reserve plays silence. */
   std::vector<short> heard;
   double now = 0;
   int k;
   while ((k = sound_ring_take(&r, out, 256, now)) > 0 || r.state != SOUND_RING_PAUSED ||
          heard.empty()) {
      heard.insert(heard.end(), out, out + 2 * 256);
      now += 256.0 / MIX_RATE;
      if (heard.size() > 2 * 4096)
         break;
   }
   EXPECT_EQ(r.read.load(), 1000) << "every frame played";
   EXPECT_EQ(r.pauses, 1);
   /* It starts from nothing and ends in nothing, never stepping by more
    * than a fade's share of full scale, save the square's own edges. */
   const int frames = (int)heard.size() / 2;
   EXPECT_LE(std::abs(heard[0]), 30000 / SOUND_CLOCK_FADE + 1);
   for (int i = 1; i < frames; i++) {
      const int step = std::abs(heard[2 * i] - heard[2 * i - 2]);
      const bool edge = std::abs(heard[2 * i] + heard[2 * i - 2]) < 30000 / 4;
      if (!edge) {
         EXPECT_LE(step, 30000 / SOUND_CLOCK_FADE + 2) << "frame " << i;
      }
   }
   int last = frames - 1;
   while (last > 0 && heard[2 * last] == 0)
      last--;
   EXPECT_LE(std::abs(heard[2 * last]), 30000 / SOUND_CLOCK_FADE + 1) << "faded to nothing";

   /* Paused: silence, however little is put, until a take can be whole. */
   square(in, 200, 1000);
   sound_ring_put(&r, in, 200);
   EXPECT_EQ(sound_ring_take(&r, out, 256, now), 0);
   for (int i = 0; i < 2 * 256; i++)
      ASSERT_EQ(out[i], 0);
   square(in, 400, 1200);
   sound_ring_put(&r, in, 400);
   EXPECT_EQ(sound_ring_take(&r, out, 256, now), 256);
   EXPECT_EQ(r.state, SOUND_RING_PLAYING);
   EXPECT_LE(std::abs(out[0]), 30000 / SOUND_CLOCK_FADE + 1) << "fades in";
   EXPECT_EQ(std::abs(out[2 * 200]), 30000) << "then plays at full scale";
}

/* A break (a resumed feed's silence follows) while the ring still plays:
 * the sound before it fades out to nothing and the ring pauses there, as
 * if it had run dry, then what was put after it fades in; every frame is
 * played once, in order. */
TEST(SoundRing, ABreakFadesOutWhatPlaysAndPausesThere)
{
   static short storage[2 * 4096];
   sound_ring r;
   sound_ring_init(&r, storage, 4096, MIX_RATE);
   short in[2 * 1500], out[2 * 256];
   square(in, 1000, 0);
   ASSERT_EQ(sound_ring_put(&r, in, 1000), 1000);
   EXPECT_EQ(sound_ring_take(&r, out, 256, 0), 256);
   ASSERT_EQ(r.state, SOUND_RING_PLAYING);
   sound_ring_break(&r);
   square(in, 1500, 1000);
   ASSERT_EQ(sound_ring_put(&r, in, 1500), 1500);

   std::vector<short> heard;
   int pauses_seen = 0;
   while (r.read.load() < r.written.load()) {
      sound_ring_take(&r, out, 256, 0);
      heard.insert(heard.end(), out, out + 2 * 256);
      pauses_seen += r.state == SOUND_RING_PAUSED;
      ASSERT_LT(heard.size(), 2u * 8192);
   }
   EXPECT_EQ(r.pauses, 2) << "at the break, and at the end";
   EXPECT_GE(pauses_seen, 2);
   /* The 744 frames before the break, then silence, then the 1500 after:
    * the last before it and the first after it within a fade's step of
    * nothing. */
   const int before = 1000 - 256;
   EXPECT_LE(std::abs(heard[2 * (before - 1)]), 30000 / SOUND_CLOCK_FADE + 1);
   size_t after = 2 * before;
   while (after < heard.size() && heard[after] == 0)
      after += 2;
   ASSERT_LT(after, heard.size());
   EXPECT_LE(std::abs(heard[after]), 30000 / SOUND_CLOCK_FADE + 1);
   EXPECT_EQ(std::abs(heard[after + 2 * 200]), 30000) << "then at full scale";
   EXPECT_EQ(r.read.load(), 2500) << "every frame played";
}

TEST(SoundRing, TheLevelCountsWhatTheLastTakeHasNotPlayed)
{
   static short storage[2 * 4096];
   sound_ring r;
   sound_ring_init(&r, storage, 4096, 44100);
   static short in[2 * 4096], out[2 * 441];
   sound_ring_put(&r, in, 2000);
   EXPECT_EQ(sound_ring_queued(&r, 0), 2000);
   sound_ring_take(&r, out, 441, 10.0);
   EXPECT_EQ(sound_ring_queued(&r, 10.0), 2000);
   EXPECT_EQ(sound_ring_queued(&r, 10 + 100.25 / 44100), 2000 - 100);
   EXPECT_EQ(sound_ring_queued(&r, 10.02), 2000 - 441);
   EXPECT_EQ(sound_ring_queued(&r, 11), 2000 - 441);
   EXPECT_EQ(sound_ring_put(&r, in, 4096), 4096 - (2000 - 441)) << "a full ring takes what fits";
}

/* ---- the producer ---- */

/* The very first chunk starts the mix from silence: heard as it is, after
 * silence that puts it at the target, the ratio exactly 1. */
TEST(SoundClock, TheFirstChunkIsTheMixUnchanged)
{
   sound_clock c;
   sound_clock_begin(&c, MIX_RATE, 256);
   short chunk[2 * MIX_FRAMES];
   std::vector<short> out(2 * SOUND_CLOCK_OUT_MAX(&c));
   for (int i = 0; i < 2 * MIX_FRAMES; i++)
      chunk[i] = (short)(i * 37 % 20011 - 10000);
   const int n = sound_clock_feed(&c, chunk, 0, out.data());
   EXPECT_EQ(c.ratio, 1.0);
   EXPECT_EQ(c.padded, sound_clock_target(&c) - 128);   /* the target, less half a take */
   EXPECT_EQ(c.chunk_at, c.padded);
   ASSERT_EQ(n, c.padded + MIX_FRAMES - 2);      /* the last two come with the next */
   for (int i = 0; i < 2 * c.padded; i++)
      ASSERT_EQ(out[i], 0);
   EXPECT_EQ(memcmp(&out[2 * c.padded], chunk, sizeof(short) * 2 * (MIX_FRAMES - 2)), 0);
}

/* A 1 kHz tone resampled to 48 kHz (a device the library's ALSA driver got
 * at another rate) is the same tone, within -70 dB. */
TEST(SoundClock, ResamplingKeepsATone)
{
   sound_clock c;
   sound_clock_begin(&c, 48000, 1024);
   short chunk[2 * MIX_FRAMES];
   std::vector<short> out(2 * SOUND_CLOCK_OUT_MAX(&c));
   double place = 0;   /* input frame of the next output frame */
   double worst = 0;
   int queued = 0;
   for (int n = 0; n < 200; n++) {
      for (int i = 0; i < MIX_FRAMES; i++) {
         const double v = 20000 * std::sin(2 * M_PI * 1000 * (n * MIX_FRAMES + i) / 44100.0);
         chunk[2 * i] = chunk[2 * i + 1] = (short)std::lrint(v);
      }
      const int made = sound_clock_feed(&c, chunk, queued, out.data());
      for (int i = c.padded; i < made; i++) {
         const double want = 20000 * std::sin(2 * M_PI * 1000 * place / 44100.0);
         if (n > 0)
            worst = std::max(worst, std::fabs(out[2 * i] - want));
         place += 1.0 / c.ratio;
      }
      queued = c.target + (n % 3) * 50 - 50;   /* a level about the target */
   }
   EXPECT_NEAR(c.ratio, 48000.0 / 44100.0, 48000.0 / 44100.0 * SOUND_CLOCK_SWING);
   EXPECT_LT(worst, 20000 * std::pow(10.0, -70 / 20.0)) << worst;
}
