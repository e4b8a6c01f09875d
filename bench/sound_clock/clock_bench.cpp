/* clock_bench.cpp - the sound clock over the whole demo, for each display
 * rate and device clock: gaps, cuts, the largest offset of a chunk heard
 * from its frame beyond the queue's own latency, and the ratio's range.  On
 * the simulated clock of tests/sound_clock/sound_sim.h, so the figures are
 * the same on any machine; printed, not checked (the checks are the
 * tests').  For each consumer of sim_consumers: the SDL backend's (256- and
 * 512-frame takes, its level counted to the frame) and a worklet's
 * (128-frame quanta, its level the ring's; at 48000 Hz; by messages).  The
 * page's own figures, in a real browser: bench/web.
 */
#include <cstdio>

#include "sound_sim.h"

int main()
{
   for (const sim_consumer &consumer : sim_consumers) {
      printf("\nsound clock, the whole demo (%d frames), jitter +-2 ms a retrace: %s\n",
             SIM_DEMO_FRAMES, consumer.name);
      printf("from the first second on; offset: chunk heard - frame shown - the queue's own latency\n");
      printf("%8s %5s %4s %4s %16s %8s %20s %10s %7s\n", "display", "ppm", "gaps", "cuts",
             "offset min, max", "last", "ratio - 1 min, max", "ratio step", "margin");
      for (double rate : sim_displays)
         for (double ppm : sim_devices) {
            const sim_run run = sim_play(sim_row(rate, ppm, consumer));
            const sim_figures f = sim_measure(run, 1.0);
            printf("%8.2f %+5.0f %4d %4d %6.2f, %6.2f ms %5.2f ms %8.4f, %7.4f %% %8.5f %% %7lld\n",
                   rate, ppm, f.gaps, f.cuts, f.offset_min * 1e3, f.offset_max * 1e3,
                   f.last_offset * 1e3, (f.ratio_min - 1) * 100, (f.ratio_max - 1) * 100,
                   f.ratio_step * 100, run.least_left);
         }
      sound_clock c;
      sound_clock_begin(&c, consumer.rate, consumer.block);
      printf("(display 0: the pacer's 60 a second; the queue's own latency: %d frames, %.1f ms; "
             "margin: the fewest frames a take left)\n",
             sound_clock_target(&c), sound_clock_target(&c) * 1000.0 / consumer.rate);
   }
   return 0;
}
