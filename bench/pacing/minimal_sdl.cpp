/* minimal_sdl.cpp - the least an SDL program does to show a 640x480 RGB565
 * picture that changes every frame, scaled on black, at 60 frames a second:
 * the yardstick the demo's present paths are measured against.
 *
 *   moxu-pacing-minimal-sdl gl        SDL's default renderer: the frame a
 *                                     streaming RGB565 texture, cleared,
 *                                     copied scaled, presented
 *   moxu-pacing-minimal-sdl surface   the window's surface without GL: the
 *                                     frame an RGB565 surface, the window
 *                                     filled black, SDL_BlitScaled, updated
 * Each frame is presented whole (SDL's own converters and scalers), paced by
 * sleeping to n / 60 s.  Fullscreen over the display, like the demo.  Writes
 * pace_probe.cpp's record to MOXU_PACE_LOG for MOXU_PACE_FRAMES frames
 * (default 600); MOXU_PACE_XPID names the X server whose CPU is noted.
 */
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include <SDL.h>
#include <sys/resource.h>

#include "measure.h"

static long long cpu_ns(void)
{
   struct rusage ru;
   getrusage(RUSAGE_SELF, &ru);
   return (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1000000000LL +
          (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1000LL;
}

static long long now_ns(void)
{
   return std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::steady_clock::now().time_since_epoch()).count();
}

/* A picture that changes all over every frame. */
static void draw(Uint16 *p, int n)
{
   for (int y = 0; y < 480; y++)
      for (int x = 0; x < 640; x++)
         p[y * 640 + x] = (Uint16)((x + n) * 31 + y * 2048 + n);
}

int main(int argc, char **argv)
{
   const int gl = argc > 1 && strcmp(argv[1], "gl") == 0;
   const char *limit = getenv("MOXU_PACE_FRAMES");
   const long frames = limit && atol(limit) > 0 ? atol(limit) : 600;
   if (!gl)
      SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
   if (SDL_Init(SDL_INIT_VIDEO) != 0)
      return 1;
   SDL_Rect bounds;
   SDL_GetDisplayBounds(0, &bounds);
   SDL_Window *window = SDL_CreateWindow("minimal", bounds.x, bounds.y, bounds.w, bounds.h,
                                         SDL_WINDOW_BORDERLESS);
   if (!window)
      return 1;
   const int k = bounds.w / 640 < bounds.h / 480 ? bounds.w / 640 : bounds.h / 480;
   const SDL_Rect dest = { (bounds.w - 640 * k) / 2, (bounds.h - 480 * k) / 2, 640 * k, 480 * k };
   SDL_Renderer *renderer = NULL;
   SDL_Texture *texture = NULL;
   SDL_Surface *picture = SDL_CreateRGBSurfaceWithFormat(0, 640, 480, 16, SDL_PIXELFORMAT_RGB565);
   if (gl) {
      renderer = SDL_CreateRenderer(window, -1, 0);
      texture = renderer ? SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGB565,
                                             SDL_TEXTUREACCESS_STREAMING, 640, 480) : NULL;
      if (!texture)
         return 1;
      SDL_SetTextureScaleMode(texture, SDL_ScaleModeNearest);
   }
   std::vector<long long> stamps;
   long long cpu_first = -1, cpu_last = -1, server_first = -1, server_last = -1, first_shown = -1;
   int threads = 0;
   const long long start = now_ns();
   for (long n = 0; n < frames; n++) {
      SDL_Event e;
      while (SDL_PollEvent(&e))
         ;
      draw((Uint16 *)picture->pixels, (int)n);
      if (gl) {
         SDL_UpdateTexture(texture, NULL, picture->pixels, picture->pitch);
         SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
         SDL_RenderClear(renderer);
         SDL_RenderCopy(renderer, texture, NULL, &dest);
         SDL_RenderPresent(renderer);
      }
      else {
         SDL_Surface *s = SDL_GetWindowSurface(window);
         SDL_FillRect(s, NULL, 0);
         SDL_Rect d = dest;
         SDL_BlitScaled(picture, NULL, s, &d);
         SDL_UpdateWindowSurface(window);
      }
      if (n == 0)
         first_shown = now_ns();
      std::this_thread::sleep_until(std::chrono::steady_clock::time_point(
         std::chrono::nanoseconds(start + (n + 1) * 1000000000LL / 60)));
      stamps.push_back(now_ns());
      cpu_last = cpu_ns();
      if (n == 0 || n == frames - 1)
         server_last = server_cpu_ns(xserver_pid());
      if (n % 30 == 0 && thread_count() > threads)
         threads = thread_count();
      if (cpu_first < 0) {
         cpu_first = cpu_last;
         server_first = server_last;
      }
   }
   const char *path = getenv("MOXU_PACE_LOG");
   FILE *f = path ? fopen(path, "w") : NULL;
   if (!f)
      return 1;
   fprintf(f, "frames %zu\ncpu_ns %lld %lld\nwork_ns 0\n", stamps.size(), cpu_first, cpu_last);
   for (long long t : stamps)
      fprintf(f, "%lld\n", t);
   fprintf(f, "server_ns %lld %lld\nfirst_shown_ns %lld\nthreads_max %d\npeak_rss_kb %ld\n",
           server_first, server_last, first_shown, threads, peak_rss_kb());
   fclose(f);
   return 0;
}
