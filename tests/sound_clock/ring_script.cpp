/* ring_script.cpp - the queue's take rule (sound_ring_take, src/rules/
 * sound_clock.h) on a script read from standard input, for the test that
 * runs the page's own copy of the rule (src/web/moxu_output.js) beside it
 * (worklet_rule.js):
 *   put N    N stereo frames at the end: frame f (counted from 0 over the
 *            run) is L = (f * 7919) mod 65536 - 32768, R = (f * 104729)
 *            mod 65536 - 32768
 *   break 0  sound_ring_break: what is put next starts a run of its own
 *   take N   one take of N frames: prints "k state pauses" and then the N
 *            frames taken, "L R" a line
 * Nothing else is printed; a line it does not know ends it with status 2.
 */
#include <cstdio>
#include <cstring>
#include <vector>

#include "sound_clock.h"

#define FRAMES 32768

static short pattern(long long f, int ch)
{
   const long long m = ch ? 104729 : 7919;
   return (short)((f * m) % 65536 - 32768);
}

int main()
{
   static short storage[2 * FRAMES];
   sound_ring ring;
   sound_ring_init(&ring, storage, FRAMES, MIX_RATE);
   long long made = 0;
   char op[16];
   int n;
   std::vector<short> buffer;
   while (scanf("%15s %d", op, &n) == 2) {
      if (n < 0 || n > FRAMES)
         return 2;
      buffer.assign(2 * (size_t)n, 0);
      if (strcmp(op, "put") == 0) {
         for (int i = 0; i < n; i++) {
            buffer[2 * i] = pattern(made + i, 0);
            buffer[2 * i + 1] = pattern(made + i, 1);
         }
         made += sound_ring_put(&ring, buffer.data(), n);
      }
      else if (strcmp(op, "break") == 0) {
         sound_ring_break(&ring);
      }
      else if (strcmp(op, "take") == 0) {
         const int k = sound_ring_take(&ring, buffer.data(), n, 0);
         printf("%d %d %lld\n", k, ring.state, ring.pauses);
         for (int i = 0; i < n; i++)
            printf("%d %d\n", buffer[2 * i], buffer[2 * i + 1]);
      }
      else {
         return 2;
      }
   }
   return 0;
}
