/* make_objects.cpp - writes the small source objects of the test datafile
 * (fixture.dat) into the folder given as the only argument.
 *
 * The fixture holds one object of each kind and depth that dat writes for
 * the demo's types, so the start-up check is tried on all of them: bitmaps
 * from 8-, 24- and 32-bit pictures, colour fonts from 8- and 24-bit grids, a
 * mono font, 8-bit mono and 16-bit stereo samples; and, for the free
 * indices, a MIDI tune and sprite pictures that dat stores as RLE and
 * compiled sprites.  Everything is tiny, so a check and a load take about a
 * millisecond.
 */
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <allegro.h>

static std::string dir;

static void save(const char *name, BITMAP *bmp, PALETTE pal)
{
   std::string path = dir + "/" + name;
   if (save_bitmap(path.c_str(), bmp, pal) != 0) {
      fprintf(stderr, "make_objects: cannot write %s\n", path.c_str());
      exit(1);
   }
   destroy_bitmap(bmp);
}

/* A font grid as the grabber reads it: the border colour at (0,0), each
 * glyph a box whose inside is cut out of the border. */
static BITMAP *font_grid(int depth, int glyphs, int gw, int gh,
                         int border, int back, int ink, int ink2)
{
   int cols = 16, rows = (glyphs + cols - 1) / cols;
   BITMAP *b = create_bitmap_ex(depth, cols * (gw + 1) + 1, rows * (gh + 1) + 1);
   clear_to_color(b, border);
   for (int i = 0; i < glyphs; i++) {
      int x = 1 + (i % cols) * (gw + 1), y = 1 + (i / cols) * (gh + 1);
      rectfill(b, x, y, x + gw - 1, y + gh - 1, back);
      line(b, x, y + i % gh, x + gw - 1, y + gh - 1, ink);
      putpixel(b, x + i % gw, y, ink2);
   }
   return b;
}

/* A sprite picture: mask colour around two solid bars, one longer than the
 * longest run an RLE line holds (127), one gap longer than its longest gap
 * (128), so dat's RLE sprites split runs. */
static void sprite(const char *name, int depth, int mask, int ink, int ink2, PALETTE pal)
{
   BITMAP *b = create_bitmap_ex(depth, 300, 4);
   clear_to_color(b, mask);
   rectfill(b, 2, 0, 141, 1, ink);
   rectfill(b, 280, 1, 299, 3, ink2);
   putpixel(b, 0, 3, ink2);
   save(name, b, pal);
}

/* A format 1 MIDI file with a tempo track and one short tune. */
static void midi_file(const char *name)
{
   static const unsigned char tune[] = {
      'M','T','h','d', 0,0,0,6, 0,1, 0,2, 0,96,
      'M','T','r','k', 0,0,0,11,
      0x00, 0xFF,0x51,0x03, 0x07,0xA1,0x20,   /* 120 bpm */
      0x00, 0xFF,0x2F,0x00,
      'M','T','r','k', 0,0,0,20,
      0x00, 0xC0,0x00,                        /* piano */
      0x00, 0x90,0x3C,0x64,                   /* C4 on */
      0x60, 0x80,0x3C,0x00,                   /* a beat later off */
      0x00, 0x90,0x40,0x64,
      0x60, 0x80,0x40,0x00,
      0x00, 0xFF,0x2F,0x00,
   };
   std::string path = dir + "/" + name;
   FILE *f = fopen(path.c_str(), "wb");
   if (!f || fwrite(tune, 1, sizeof tune, f) != sizeof tune) {
      fprintf(stderr, "make_objects: cannot write %s\n", path.c_str());
      exit(1);
   }
   fclose(f);
}

/* A PCM WAV file, written by hand: the library has no WAV writer. */
static void wav(const char *name, int bits, int channels, int freq, int frames)
{
   std::string path = dir + "/" + name;
   FILE *f = fopen(path.c_str(), "wb");
   if (!f) {
      fprintf(stderr, "make_objects: cannot write %s\n", path.c_str());
      exit(1);
   }
   int bytes = frames * channels * bits / 8;
   auto put = [f](unsigned v, int n) { for (int i = 0; i < n; i++) fputc((v >> (8 * i)) & 0xFF, f); };
   fputs("RIFF", f); put(36 + bytes, 4); fputs("WAVEfmt ", f);
   put(16, 4); put(1, 2); put(channels, 2); put(freq, 4);
   put(freq * channels * bits / 8, 4); put(channels * bits / 8, 2); put(bits, 2);
   fputs("data", f); put(bytes, 4);
   for (int i = 0; i < frames * channels; i++)
      put(bits == 8 ? 128 + (i % 40) : (unsigned)((i % 200) * 150), bits / 8);
   fclose(f);
}

int main(int argc, char **argv)
{
   if (argc != 2) {
      fprintf(stderr, "usage: make_objects folder\n");
      return 1;
   }
   dir = argv[1];
   install_allegro(SYSTEM_NONE, &errno, atexit);

   PALETTE pal;
   for (int i = 0; i < PAL_SIZE; i++) {
      pal[i].r = i / 4;
      pal[i].g = (255 - i) / 4;
      pal[i].b = (i * 7) % 64;
   }
   pal[0].r = 63; pal[0].g = 0; pal[0].b = 63;    /* mask pink */

   /* dat names an object after its file: one file per object. */
   for (const char *name : { "pic8.bmp", "pic8b.bmp", "pic8c.bmp" }) {
      BITMAP *b = create_bitmap_ex(8, 12, 10);
      clear_to_color(b, 0);
      circlefill(b, 6, 5, 4, 200);
      save(name, b, pal);
   }
   for (const char *name : { "pic24.bmp", "pic24b.bmp" }) {
      BITMAP *b = create_bitmap_ex(24, 9, 7);
      clear_to_color(b, makecol24(255, 0, 255));
      rectfill(b, 2, 2, 6, 4, makecol24(20, 200, 40));
      save(name, b, pal);
   }
   for (const char *name : { "pic32.bmp", "pic32b.bmp" }) {
      BITMAP *b = create_bitmap_ex(32, 5, 11);
      clear_to_color(b, makeacol32(10, 20, 30, 128));
      save(name, b, pal);
   }

   BITMAP *b = create_bitmap_ex(8, 16, 16);
   for (int i = 0; i < PAL_SIZE; i++)
      putpixel(b, i % 16, i / 16, i);
   save("palette.bmp", b, pal);

   save("font24.bmp", font_grid(24, 95, 4, 6, makecol24(255, 255, 0),
                                makecol24(255, 0, 255), makecol24(0, 0, 255),
                                makecol24(0, 255, 0)), pal);
   save("font8.bmp", font_grid(8, 95, 3, 5, 255, 0, 17, 99), pal);
   save("fontmono.bmp", font_grid(8, 95, 5, 6, 255, 0, 1, 1), pal);

   for (const char *name : { "s8m.wav", "s8m_b.wav", "s8m_c.wav" })
      wav(name, 8, 1, 11025, 300);
   for (const char *name : { "s16s.wav", "s16s_b.wav" })
      wav(name, 16, 2, 22050, 200);
   for (const char *name : { "s16m.wav", "s16m_b.wav" })
      wav(name, 16, 1, 44100, 250);

   for (const char *name : { "rle8.bmp", "cmp8.bmp", "xcmp8.bmp" })
      sprite(name, 8, 0, 200, 17, pal);
   for (const char *name : { "rle16.bmp", "rle24.bmp", "cmp16.bmp" })
      sprite(name, 24, makecol24(255, 0, 255), makecol24(20, 200, 40),
             makecol24(250, 250, 250), pal);
   /* an alpha channel makes dat keep an RLE sprite at depth -32 */
   sprite("rle32a.tga", 32, makeacol32(255, 0, 255, 0), makeacol32(20, 200, 40, 255),
          makeacol32(250, 250, 250, 100), pal);
   midi_file("tune.mid");

   for (const char *name : { "note.txt", "note_b.txt" }) {
      std::string path = dir + "/" + name;
      FILE *f = fopen(path.c_str(), "w");
      fputs("fixture\n", f);
      fclose(f);
   }
   return 0;
}
END_OF_MAIN()
