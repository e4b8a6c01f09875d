/* datafile_tools.cpp - the demo's datafile step without a display, and
 * plain-byte access to datafiles (see datafile_tools.h).
 */
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "datacheck.h"
#include "datafile_tools.h"
#include "moxu.h"

/* main.cpp, linked here for assets_match_table(), calls the frame pacing of
 * pace.cpp, which only the demo links. */
void wait_for_frame(void) {}

// Made by start_library() and drawn on by touch(), so start_library() must have returned 1 before
// start_up() is called.
static BITMAP *canvas;
static volatile unsigned long sink;   /* keeps the reads of touch() */

/* Draws an RLE sprite (on this platform a compiled sprite is one) whole
 * and clipped on every side, on a bitmap of its depth as the drawer needs. */
static void draw_sprite_everywhere(const RLE_SPRITE *s)
{
   BITMAP *b = create_bitmap_ex(s->color_depth, 64, 32);
   if (!b)
      return;
   clear_bitmap(b);
   // On the 64 by 32 bitmap, x = 60 leaves four columns in view and y = 30 two rows; negative
   // positions cut the left and top edges.
   const int at[][2] = { { 1, 1 }, { -3, 2 }, { 2, -3 }, { 60, 3 }, { 3, 30 }, { -5, -5 } };
   for (const auto &p : at)
      draw_rle_sprite(b, s, p[0], p[1]);
   sink += getpixel(b, 1, 1);
   destroy_bitmap(b);
}

/* Uses every object the way the demo could: draws the bitmaps, sprites and
 * fonts, reads every byte of the samples, the MIDI tracks, the palette and
 * the raw objects. */
static void touch(const DATAFILE *d)
{
   // 95 characters, 32 to 126, fill the array; the last byte stays zero because it is static, and
   // ends the string.
   static char ascii[96];
   for (int c = 32; c < 127; c++)
      ascii[c - 32] = (char)c;
   for (int i = 0; d[i].type != DAT_END; i++) {
      const unsigned char *bytes = (const unsigned char *)d[i].dat;
      // Byte count for the read loop at the bottom. Cases that use the object themselves set it to
      // 0; types without a case keep the full size.
      unsigned long n = d[i].size;
      switch (d[i].type) {
         case DAT_BITMAP: {
            BITMAP *b = (BITMAP *)d[i].dat;
            masked_blit(b, canvas, 0, 0, 3, 5, b->w, b->h);
            // The + 1 keeps the height at least 1: a one-row bitmap gives 1 / 2 + 1 = 1.
            masked_stretch_blit(b, canvas, 0, 0, b->w, b->h, 0, 0, 2 * b->w + 1, b->h / 2 + 1);
            sink += getpixel(b, b->w - 1, b->h - 1);
            n = 0;
            break;
         }
         case DAT_FONT: {
            FONT *f = (FONT *)d[i].dat;
            textout_ex(canvas, f, ascii, 0, 0, -1, -1);
            textout_centre_ex(canvas, f, ascii, 320, 200, 0xFFFF, -1);
            sink += text_length(f, ascii) + text_height(f);
            n = 0;
            break;
         }
         case DAT_SAMPLE: {
            const SAMPLE *s = (const SAMPLE *)d[i].dat;
            bytes = (const unsigned char *)s->data;
            // len counts sample frames, not bytes: 200 frames of 16-bit stereo are 200 * 2 * 2 =
            // 800 bytes.
            n = s->len * (s->stereo ? 2 : 1) * (s->bits == 8 ? 1 : 2);
            break;
         }
         case DAT_RLE_SPRITE: case DAT_C_SPRITE: case DAT_XC_SPRITE:
            draw_sprite_everywhere((const RLE_SPRITE *)d[i].dat);
            n = 0;
            break;
         case DAT_MIDI: {
            const MIDI *m = (const MIDI *)d[i].dat;
            sink += m->divisions;
            for (int t = 0; t < MIDI_TRACKS; t++)
               for (int k = 0; k < m->track[t].len; k++)
                  sink += m->track[t].data[k];
            n = 0;
            break;
         }
         case DAT_PALETTE:
            set_palette((RGB *)d[i].dat);
            n = sizeof(PALETTE);
            break;
         case DAT_FILE:
            // A nested datafile is again an array closed by DAT_END, so the same walk serves it.
            touch((const DATAFILE *)d[i].dat);
            n = 0;
            break;
      }
      for (unsigned long k = 0; k < n; k++)
         sink += bytes[k];
   }
}

int start_up(const char *password)
{
   packfile_password(password);
   DATAFILE *d = load_checked_datafile("moxu_data.dat");
   // The password is global to the library; clearing it here, before any return, keeps it from
   // later opens.
   packfile_password(NULL);
   if (d && !assets_match_table(d)) {
      unload_datafile(d);
      d = NULL;
   }
   if (!d)
      return 0;
   touch(d);
   unload_datafile(d);
   return 1;
}

/* ---- files ------------------------------------------------------------ */

std::string read_file(const std::string &path)
{
   std::string s;
   FILE *f = fopen(path.c_str(), "rb");
   if (!f)
      return s;
   char buf[65536];
   size_t n;
   while ((n = fread(buf, 1, sizeof buf, f)) > 0)
      s.append(buf, n);
   fclose(f);
   return s;
}

void write_file(const char *path, const std::string &bytes)
{
   FILE *f = fopen(path, "wb");
   // A failed open stops the test before fwrite(). _exit() skips the atexit handlers, including
   // the one start_library() registers.
   if (!f || fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
      perror(path);
      _exit(3);
   }
   fclose(f);
}

std::string read_stream(const std::string &path, const char *password)
{
   std::string s;
   packfile_password(password);
   PACKFILE *f = pack_fopen(path.c_str(), F_READ_PACKED);
   // Cleared before the reads, so the password has to take effect in pack_fopen().
   packfile_password(NULL);
   if (!f)
      return s;
   char buf[65536];
   long n;
   while ((n = pack_fread(buf, sizeof buf, f)) > 0)
      s.append(buf, n);
   pack_fclose(f);
   return s;
}

void write_stream(const char *path, const std::string &s, const char *password, int packed)
{
   packfile_password(password);
   PACKFILE *f = pack_fopen(path, packed ? F_WRITE_PACKED : F_WRITE_NOPACK);
   packfile_password(NULL);
   if (!f || pack_fwrite(s.data(), s.size(), f) != (long)s.size()) {
      perror(path);
      _exit(3);
   }
   pack_fclose(f);
}

/* ---- datafile surgery on plain bytes ------------------------------------ */

unsigned long be32(const std::string &s, size_t at)
{
   // The unsigned char casts stop bytes from 0x80 up from sign-extending over the higher ones. The
   // caller keeps at + 3 inside the string.
   return ((unsigned long)(unsigned char)s[at] << 24) | ((unsigned char)s[at + 1] << 16) |
          ((unsigned char)s[at + 2] << 8) | (unsigned char)s[at + 3];
}

void put32(std::string &s, size_t at, unsigned long v)
{
   // Highest byte first, overwriting in place: 0x01020304 becomes 1, 2, 3, 4. The string never
   // grows.
   for (int i = 0; i < 4; i++)
      s[at + i] = (char)(v >> (24 - 8 * i));
}

std::string be32s(unsigned long v)
{
   std::string s(4, '\0');
   put32(s, 0, v);
   return s;
}

std::string tag(int type)
{
   // Library type ids hold their first letter in the top byte, so DAT_FILE comes out as "FILE".
   return be32s((unsigned long)(unsigned)type);
}

// Walks the object count and then each object by its stored sizes, which are not checked against
// the string's length: pass only well-formed bytes.
std::vector<object_at> objects_of(const std::string &s, size_t body)
{
   std::vector<object_at> list;
   unsigned long count = be32(s, body);
   size_t p = body + 4;
   for (unsigned long i = 0; i < count; i++) {
      object_at o;
      o.start = p;
      // A property is its tag, a name id and a length, 12 bytes, then its text; seven characters
      // of text move p by 19.
      while (be32(s, p) == (unsigned long)DAT_PROPERTY)
         p += 12 + be32(s, p + 8);
      o.type = p;
      o.chunk = p + 4;
      o.data = p + 12;
      // The chunk header is two sizes, stored then unpacked. With the type at 100 and a stored
      // size of 50, data is 112 and end 162.
      o.end = o.data + be32(s, o.chunk);
      p = o.end;
      list.push_back(o);
   }
   return list;
}

/* An object of `type` with no properties holding `content` unpacked. */
std::string object_bytes(int type, const std::string &content)
{
   // Equal sizes mark the chunk as unpacked; 8 bytes of content make a 20-byte object.
   return tag(type) + be32s(content.size()) + be32s(content.size()) + content;
}


int start_library(void)
{
   // The text format has to be chosen before the library is installed.
   set_uformat(U_ASCII);
   if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0)
      return 0;
   // create_bitmap() uses the current depth, so this must come before the canvas is made.
   set_color_depth(16);
   canvas = create_bitmap(640, 480);
   return canvas != NULL;
}
