/* fit.cpp - where the picture goes in the window.
 *
 * fit_frame(out_w, out_h, src_w, src_h, fill_height) answers the rectangle,
 * in the drawable's own pixels (HiDPI drawables are bigger than their
 * windows: the caller passes the pixel size), that the src_w x src_h picture
 * is drawn into, nearest-neighbour, on black:
 *   - by default the largest whole factor k with k*src inside the drawable,
 *     centred, so every source pixel is a k x k block (640x480 on 1920x1080:
 *     2x at 320,60; on 3840x2160: 4x at 640,120);
 *   - with fill_height, or when not even 1x fits, the largest rectangle of
 *     the picture's own shape inside the drawable, centred: the full height
 *     unless that is too wide, then the full width.
 * Centring rounds down, so the spare pixel of an odd margin is at the right
 * or bottom.  A drawable of no size gets an empty rectangle.
 */
#include "rules.h"

fit_rect fit_frame(int out_w, int out_h, int src_w, int src_h, int fill_height)
{
   fit_rect r = { 0, 0, 0, 0 };
   if (out_w <= 0 || out_h <= 0 || src_w <= 0 || src_h <= 0)
      return r;

   const int k = out_w / src_w < out_h / src_h ? out_w / src_w : out_h / src_h;
   if (k >= 1 && !fill_height) {
      r.w = src_w * k;
      r.h = src_h * k;
   }
   else if ((long long)out_h * src_w / src_h <= out_w) {
      r.h = out_h;
      r.w = (int)((long long)out_h * src_w / src_h);
   }
   else {
      r.w = out_w;
      r.h = (int)((long long)out_w * src_h / src_w);
   }
   r.x = (out_w - r.w) / 2;
   r.y = (out_h - r.h) / 2;
   return r;
}
