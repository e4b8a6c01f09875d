/* floor.cpp - the least work a frame of the demo can cost: clear a 640x480
 * 16-bit memory bitmap and blit it whole to another memory bitmap, which is
 * what the frame loop does around the scene's own drawing.
 *
 * Runs without a display (SYSTEM_NONE).  Prints one line:
 *   floor <frames> frames in <seconds> s: <rate> frames/s
 * Usage: moxu-bench-floor [seconds]   (default 2)
 */
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <allegro.h>

int main(int argc, char **argv)
{
   const double seconds = argc > 1 ? atof(argv[1]) : 2.0;
   if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0) {
      fprintf(stderr, "moxu-bench-floor: allegro failed: %s\n", allegro_error);
      return 1;
   }
   set_color_depth(16);
   BITMAP *back = create_bitmap(640, 480);
   BITMAP *front = create_bitmap(640, 480);
   if (!back || !front) {
      fprintf(stderr, "moxu-bench-floor: no memory for two 640x480 bitmaps\n");
      return 1;
   }

   typedef std::chrono::steady_clock clock_type;
   const clock_type::time_point start = clock_type::now();
   long frames = 0;
   double elapsed = 0.0;
   /* Check the clock every 64 frames: a frame is far shorter than a clock read
    * is worth measuring against. */
   while (elapsed < seconds) {
      for (int i = 0; i < 64; i++) {
         clear_bitmap(back);
         putpixel(back, i, 0, 0xFFFF);   /* a frame is never all the same */
         blit(back, front, 0, 0, 0, 0, 640, 480);
      }
      frames += 64;
      elapsed = std::chrono::duration<double>(clock_type::now() - start).count();
   }
   /* Keep the copies observable so the work cannot be optimised away. */
   if (getpixel(front, 63, 0) != 0xFFFF)
      return 1;
   printf("floor %ld frames in %.3f s: %.0f frames/s\n", frames, elapsed, frames / elapsed);
   destroy_bitmap(back);
   destroy_bitmap(front);
   allegro_exit();
   return 0;
}
END_OF_MAIN()
