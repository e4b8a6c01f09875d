/* objects_test.cpp - the built datafile's objects, as the library loads and
 * draws them: the pictures' sizes and transparency, and where every text of
 * the demo lands when drawn with the real fonts.
 *
 * A text's pixels are found by drawing it twice, over two different
 * backgrounds: a pixel that comes out the same both times is the font's.
 */
#include <cmath>
#include <cstring>

#include <allegro.h>
#include <gtest/gtest.h>

#ifndef OBJECTS_DATAFILE
#error "OBJECTS_DATAFILE must be defined by the build"
#endif

namespace {

DATAFILE *data = NULL;

class Objects : public ::testing::Test {
protected:
   static void SetUpTestSuite()
   {
      install_allegro(SYSTEM_NONE, &errno, atexit);
      set_color_depth(16);
      set_color_conversion(COLORCONV_TOTAL);
      packfile_password(MOXU_DATA_PASSWORD);
      data = load_datafile(OBJECTS_DATAFILE);
      packfile_password(NULL);
      ASSERT_NE(data, nullptr) << "cannot load " << OBJECTS_DATAFILE;
      select_palette((RGB *)data[3].dat);
   }
   static void TearDownTestSuite()
   {
      if (data)
         unload_datafile(data);
      data = NULL;
   }
   static BITMAP *bmp(int index) { return (BITMAP *)data[index].dat; }
   static FONT *fnt(int index) { return (FONT *)data[index].dat; }
};

/* Calls fn(x, y) for every pixel the text puts on a 640x480 screen. */
template <typename Fn>
void for_text_pixels(FONT *f, int x, int y, const char *text, bool centred, Fn fn)
{
   BITMAP *a = create_bitmap_ex(16, 640, 480);
   BITMAP *b = create_bitmap_ex(16, 640, 480);
   clear_to_color(a, makecol16(0, 0, 0));
   clear_to_color(b, makecol16(255, 255, 255));
   if (centred) {
      textprintf_centre_ex(a, f, x, y, -1, -1, "%s", text);
      textprintf_centre_ex(b, f, x, y, -1, -1, "%s", text);
   } else {
      textprintf_ex(a, f, x, y, -1, -1, "%s", text);
      textprintf_ex(b, f, x, y, -1, -1, "%s", text);
   }
   for (int py = 0; py < 480; py++)
      for (int px = 0; px < 640; px++)
         if (getpixel(a, px, py) == getpixel(b, px, py))
            fn(px, py);
   destroy_bitmap(a);
   destroy_bitmap(b);
}

struct Bubble {
   const char *lines[4];
};

/* The dialogues' four lines, at their fixed places in the bubble. */
const Bubble bubbles[] = {
   { { "I wonder", "if that clock can", "really be good as", "MOXU ?" } },
   { { "Friends", "can never be as", "   flexible as", "MOXU !" } },
   { { "Ergonomic", "YES! But how'ld", "she work without", "MOXU ?" } },
};
const int line_x[4] = { 449, 406, 406, 451 };
const int line_y[4] = { 206, 226, 246, 266 };

TEST_F(Objects, EveryBubbleLineStaysInsideTheEllipse)
{
   for (const Bubble &bubble : bubbles)
      for (int i = 0; i < 4; i++) {
         int pixels = 0;
         double worst = 0.0;
         for_text_pixels(fnt(2), line_x[i], line_y[i], bubble.lines[i], false,
                         [&](int x, int y) {
            const double dx = (x - 490) / 100.0, dy = (y - 250) / 50.0;
            worst = std::fmax(worst, dx * dx + dy * dy);
            pixels++;
         });
         EXPECT_GT(pixels, 0) << "\"" << bubble.lines[i] << "\" draws nothing";
         EXPECT_LT(worst, 1.0) << "\"" << bubble.lines[i] << "\" reaches the ellipse";
      }
}

/* Centred lines of the cards, the title and the finale stay on the screen,
 * and the two lines of a card do not run into each other. */
TEST_F(Objects, EveryCentredLineFitsTheScreen)
{
   struct Line { int font; int y; const char *text; };
   const Line lines[] = {
      { 1, 160, "'Dunro'" }, { 1, 230, "Moxu VS World" },
      { 1, 160, "part 1" }, { 1, 230, "the clock" },
      { 1, 160, "part 2" }, { 1, 230, "friends" },
      { 1, 160, "part 3" }, { 1, 230, "ergonomic furniture" },
      { 1, 160, "MOXU vs WORLD" }, { 1, 230, "1 - 0" },
      { 1, 200, "MOXU" },
      { 2, 280, "is better than the world!" }, { 2, 280, "stood the test!" },
   };
   for (const Line &line : lines) {
      const int w = text_length(fnt(line.font), line.text);
      EXPECT_LE(w, 640) << line.text;
      int lowest = -1, pixels = 0;
      for_text_pixels(fnt(line.font), 320, line.y, line.text, true, [&](int, int y) {
         lowest = y > lowest ? y : lowest;
         pixels++;
      });
      EXPECT_GT(pixels, 0) << line.text;
      if (line.y == 160) {
         EXPECT_LT(lowest, 230) << "\"" << line.text << "\" runs into the line below";
      }
   }
}

TEST_F(Objects, FontsCoverPrintableAscii)
{
   for (int index : { 1, 2 })
      for (int c = 32; c <= 126; c++) {
         char s[2] = { (char)c, 0 };
         EXPECT_GT(text_length(fnt(index), s), 0) << "font " << index << " char " << c;
      }
}

/* Every picture pixel is the mask colour exactly or an opaque colour well
 * away from it: a pinkish edge would show as a fringe around the sprite. */
TEST_F(Objects, PicturesHaveHardMaskEdges)
{
   for (int index : { 0, 5, 6, 7 }) {
      BITMAP *b = bmp(index);
      ASSERT_EQ(bitmap_color_depth(b), 16);
      const int mask = bitmap_mask_color(b);
      int opaque = 0, near = 0;
      for (int y = 0; y < b->h; y++)
         for (int x = 0; x < b->w; x++) {
            const int c = getpixel(b, x, y);
            if (c == mask)
               continue;
            opaque++;
            const int dr = getr16(c) - 255, dg = getg16(c), db = getb16(c) - 255;
            if (dr * dr + dg * dg + db * db < 64 * 64)
               near++;
         }
      EXPECT_GT(opaque, b->w * b->h / 4) << "object " << index << " is mostly empty";
      EXPECT_EQ(near, 0) << "object " << index << " has pixels close to the mask colour";
   }
}

TEST_F(Objects, PicturesFitTheirPlaces)
{
   BITMAP *hero = bmp(0);
   EXPECT_GE(hero->w, 96);
   EXPECT_LE(hero->w, 104);
   EXPECT_GE(hero->h, 96);
   EXPECT_LE(hero->h, 104);
   /* Opponents at (200, 60): left of the bubble and the hero, on screen. */
   for (int index : { 5, 6, 7 }) {
      EXPECT_LE(200 + bmp(index)->w, 386) << "object " << index;
      EXPECT_LE(60 + bmp(index)->h, 480) << "object " << index;
   }
}

} // namespace
