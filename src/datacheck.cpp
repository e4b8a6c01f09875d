/* datacheck.cpp - datafile_is_readable(): walks a datafile the way
 * load_datafile() reads it, through the same packfile calls (so the password,
 * the file-wide and the per-object compression are handled by the library
 * itself), and accepts it only when the loader can read every object whole
 * and the library can draw or mix what it loaded.
 *
 * Why: the Allegro 4.4 loader trusts what it reads.  A short read gives it
 * EOF (-1) as a count or a size; a failed object ends in a double free of the
 * object array; pixel, glyph and sample bytes past the end come back as -1 in
 * an object that looks loaded; an unknown depth or a font with no range
 * leaves an object without a vtable.  So every field the loader reads must be
 * a real byte of the file, and every value it trusts must be one it handles.
 *
 * What is accepted (the reader's rule in brackets where it matters):
 *   the file  a regular file (a FIFO with no writer would block the open
 *             for ever, a directory reads as nonsense) that opens (not one
 *             without read permission) of at most MAX_FILE bytes, in the
 *             current encryption (not the pre-4.2 one), magic "ALL."
 *   a level   at most MAX_OBJECTS objects, each after at most MAX_PROPS
 *             properties of at most MAX_PROP bytes; its chunk of at most
 *             MAX_CHUNK bytes is present whole; all chunks and properties
 *             together at most MAX_TOTAL bytes once unpacked (a packed file
 *             of MAX_FILE bytes could otherwise unpack to gigabytes)
 *   BMP       depth 8, 15, 16, 24, 32 or -32 (RGBA), w and h at least 1,
 *             the pixels [1, 2, 3, 3 or 4 bytes each] fill the chunk
 *   CMP, XCMP compiled sprites: read as a BMP [this build of the library
 *             keeps them as RLE sprites made from that bitmap]
 *   RLE       a BMP's depth, w and h at least 1 and w x h x 4 bytes at most
 *             MAX_CHUNK [to change its depth the loader draws it into
 *             bitmaps of that size], the size of its run data in memory,
 *             then h lines of runs as get_rle_sprite() makes them: solid
 *             runs of 1..127 pixels, gaps of 1..128, exactly w pixels, then
 *             the end-of-line mark [the loader reads a 15- to 32-bit line
 *             until the mark, writing into that size without a bound, and
 *             the drawer steps through runs until it has w pixels]; the
 *             runs fill that size exactly and the chunk
 *   FONT      the current format (leading height 0), at least one range [a
 *             font with none has no vtable], all ranges mono (depth 1 or
 *             255) or all colour (0, 8, 15, 16, 24, 32) [the last range sets
 *             the vtable for all], 0 <= first <= last <= 0x10FFFF, every
 *             glyph 1..32767 pixels wide and high [a mono glyph keeps its
 *             size as a short, and one 0 wide or past 32767 is drawn without
 *             end; colour glyphs, kept as bitmaps, are held to the same], the
 *             glyphs fill the chunk
 *   SAMP      8 or 16 bits [anything else is read as 16], mono or stereo,
 *             frequency and length at least 1, the data fills the chunk;
 *             when the library's mixer runs, long enough to loop at its own
 *             rate [the demo's highest: per mille 1000].  The mixer steps
 *             through a sample in 24.8 fixed point, (rate << 8) / mixer rate
 *             a step, and takes a loop's length off only once a step, so a
 *             loop shorter than one step reads past its end (mixer.c)
 *   MIDI      divisions at least 1 [play_midi() divides by them], then 32
 *             track lengths, each followed by its track's bytes; they fill
 *             the chunk
 *   PAL       256 entries of r, g, b in 0..63 [the colour tables hold 64
 *             steps] and a filler byte
 *   FILE      a nested datafile, at most MAX_DEPTH levels deep
 *   any other type         raw bytes: only the chunk's length matters
 * Packed data: the library's LZSS reader starts each stream with the last
 * 18 bytes of its window unset (create_lzss_unpack_data() clears only the
 * rest), and a damaged stream that copies from them reads heap garbage, so
 * the loader could read other bytes than this check did.  A file with packed
 * streams is therefore walked twice, with that part of every window set to
 * 0x00 and then to 0xFF, and accepted only when both walks read the same.
 *
 * Only bytes that come out of an LZSS stream go into the walks' digest:
 * every other byte reads the same in both.  The raw bytes of an unpacked
 * object in an unpacked file (pixels, samples), whose values the loader
 * never interprets, are passed over by a seek, not read: their being there
 * is what the check needs, and the sizes tell it.  So the usual datafile
 * (encrypted, not packed) is walked once, reading its headers only.
 *
 * The file changing under the start-up (cut, rewritten) changes nothing:
 * load_checked_datafile() checks and loads one snapshot of it.  Not
 * covered: the loader running out of memory, which ends in the library's
 * own behaviour.
 */
#include <cstdint>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include <allegro.h>
#include <allegro/internal/aintern.h>

#include "datacheck.h"
#include "snapshot.h"

#define MAX_FILE    (INT64_C(256) << 20)
#define MAX_CHUNK   (INT64_C(64) << 20)
#define MAX_TOTAL   (INT64_C(256) << 20)
#define MAX_OBJECTS 4096
#define MAX_PROPS   64
#define MAX_PROP    65536
#define MAX_DEPTH   8

/* A cursor over a packfile: `got` counts the bytes taken, `bad` is set by the
 * first read that found no byte (the loader would have been handed EOF). */
struct reader {
   PACKFILE *f;
   int64_t got;
   int bad;
};

static int64_t total_left;   /* chunk and property bytes still allowed */
static uint64_t digest;      /* of every byte and size this walk read */
static int window_fill;      /* what the unset window bytes are set to */
static int saw_packed;       /* this walk met an LZSS stream */

/* Layout of the library's LZSS_UNPACK_DATA (src/lzss.c, the same since
 * Allegro 4.0): seven ints, then the window of N + F - 1 bytes, of which
 * create_lzss_unpack_data() clears the first N - F. */
#define LZSS_N 4096
#define LZSS_F 18
#define LZSS_WINDOW_AT (7 * sizeof(int))

static void mix(uint64_t v)
{
   digest = (digest ^ v) * UINT64_C(1099511628211);
}

/* Sets the unset window bytes of a freshly opened packed stream. */
static void settle_window(PACKFILE *f)
{
   if (!f->normal.unpack_data)
      return;
   saw_packed = 1;
   memset((unsigned char *)f->normal.unpack_data + LZSS_WINDOW_AT + LZSS_N - LZSS_F,
          window_fill, LZSS_F);
}

/* A big-endian unsigned field of `bytes` bytes, -1 when one is missing. */
static int64_t read_be(reader *r, int bytes)
{
   int64_t v = 0;
   while (bytes-- > 0) {
      int c = r->bad ? EOF : pack_getc(r->f);
      if (c == EOF) {
         r->bad = 1;
         return -1;
      }
      v = (v << 8) | c;
      mix(c);
      r->got++;
   }
   return v;
}

static int64_t read_signed16(reader *r)
{
   int64_t v = read_be(r, 2);
   return v >= 0x8000 ? v - 0x10000 : v;
}

/* A little-endian signed field of `bytes` bytes (the run data of RLE
 * sprites); the caller tests r->bad. */
static int64_t read_le_signed(reader *r, int bytes)
{
   int64_t v = 0;
   for (int i = 0; i < bytes && !r->bad; i++)
      v |= (read_be(r, 1) & 0xFF) << (8 * i);
   int64_t top = INT64_C(1) << (8 * bytes - 1);
   return v >= top ? v - 2 * top : v;
}

/* The stream or one it reads from is an LZSS stream: its bytes may depend
 * on the window's unset bytes, so they go into the digest. */
static int in_packed_stream(PACKFILE *f)
{
   for (; f; f = f->normal.parent)
      if (f->normal.unpack_data)
         return 1;
   return 0;
}

/* Skips n raw bytes of an unpacked chunk `c` of the unpacked file itself
 * without reading them: the loader reads them but never interprets them,
 * so only their being there counts, and that is the sizes' arithmetic.
 * The same steps as the library's own seek, which for an encrypted file
 * reads byte by byte instead: the chunk's buffer, the file's buffer, then a
 * real seek, the password's position moved on as reading would have.
 * Answers 0 where that layout does not hold (the caller reads instead), and
 * marks the reader bad where the bytes are not there. */
static int seek_raw(reader *r, int64_t n)
{
   PACKFILE *c = r->f, *t = c->normal.parent;
   if (!t || t->normal.parent || c->normal.unpack_data || t->normal.unpack_data ||
       (c->normal.flags | t->normal.flags) & (PACKFILE_FLAG_PACK | PACKFILE_FLAG_WRITE |
                                              PACKFILE_FLAG_OLD_CRYPT) ||
       c->normal.passpos || c->normal.buf_size < 0 || t->normal.buf_size < 0)
      return 0;
   const int64_t in_chunk = c->normal.buf_size > 0 ? c->normal.buf_size : 0;
   const int64_t in_file = t->normal.buf_size > 0 ? t->normal.buf_size : 0;
   if (n > in_chunk + c->normal.todo || n - in_chunk > in_file + t->normal.todo) {
      r->bad = 1;
      return 1;
   }
   r->got += n;
   int64_t k = n < in_chunk ? n : in_chunk;
   c->normal.buf_pos += k;
   c->normal.buf_size -= (int)k;
   n -= k;
   k = n < in_file ? n : in_file;
   t->normal.buf_pos += k;
   t->normal.buf_size -= (int)k;
   c->normal.todo -= (long)k;
   n -= k;
   if (n > 0) {
      if (lseek(t->normal.hndl, (off_t)n, SEEK_CUR) < 0) {
         r->bad = 1;
         return 1;
      }
      t->normal.todo -= (long)n;
      c->normal.todo -= (long)n;
      if (t->normal.passpos) {
         const int64_t length = (int64_t)strlen(t->normal.passdata);
         if (length > 0)
            t->normal.passpos = t->normal.passdata +
                                (t->normal.passpos - t->normal.passdata + n) % length;
      }
   }
   return 1;
}

/* Takes n bytes whose values the loader does not interpret. */
static void skip(reader *r, int64_t n)
{
   static unsigned char scratch[4096];
   if (n <= 0 || r->bad)
      return;
   const int packed = in_packed_stream(r->f);
   if (!packed && n >= (int64_t)sizeof scratch && seek_raw(r, n))
      return;
   while (n > 0 && !r->bad) {
      int64_t k = n < (int64_t)sizeof scratch ? (int64_t)n : (int64_t)sizeof scratch;
      if (pack_fread(scratch, k, r->f) != k)
         r->bad = 1;
      if (packed)
         for (int64_t i = 0; i < k; i++)
            mix(scratch[i]);
      r->got += k;
      n -= k;
   }
}

/* Bytes per pixel as read_bitmap() reads depth `bits`; 0 for a depth it
 * mishandles (4 is the old planar format, nothing writes it any more). */
static int pixel_bytes(int64_t bits)
{
   switch (bits) {
      case 8: return 1;
      case 15: case 16: return 2;
      case 24: case 32: return 3;
      case -32: return 4;
   }
   return 0;
}

/* The library keeps a mono glyph's size in a short. */
#define MAX_GLYPH 32767

/* w, h (each at most `side`) and the pixels of one bitmap or colour glyph,
 * inside a chunk of `size` bytes. */
static int check_pixels(reader *r, int64_t bits, int64_t size, int64_t side)
{
   int64_t w = read_be(r, 2);
   int64_t h = read_be(r, 2);
   if (r->bad || w < 1 || h < 1 || w > side || h > side)
      return 0;
   int64_t need = (int64_t)w * h * pixel_bytes(bits);
   if (need > size - r->got)
      return 0;
   skip(r, need);
   return !r->bad;
}

static int check_bitmap(reader *r, int64_t size)
{
   int64_t bits = read_signed16(r);
   return !r->bad && pixel_bytes(bits) && check_pixels(r, bits, size, 0xFFFF);
}

/* An RLE sprite as read_rle_sprite() reads it.  An 8-bit sprite's run data
 * is raw bytes; a 15/16-bit sprite's runs are 16-bit and a 24/32-bit
 * sprite's 32-bit little-endian words, with pixels of 2 resp. 3 or 4 bytes
 * in the file, and in memory every run, pixel and mark takes one such word.
 * Runs are held to what get_rle_sprite() makes: a longer run is no harm
 * to the drawer, but a 15-bit run of 0x7C1F pixels reads as its mark. */
static int check_rle(reader *r)
{
   int64_t bits = read_signed16(r);
   int64_t w = read_be(r, 2);
   int64_t h = read_be(r, 2);
   int64_t held = read_be(r, 4);
   int pixel = pixel_bytes(bits);
   if (r->bad || !pixel || w < 1 || h < 1 || w * h * 4 > MAX_CHUNK)
      return 0;
   int word = bits == 8 ? 1 : pixel == 2 ? 2 : 4;
   int64_t eol = word == 1 ? 0 : word == 2 ? (int64_t)(short)MASK_COLOR_16 : (int64_t)MASK_COLOR_32;
   int64_t words = 0;
   for (int64_t y = 0; y < h; y++) {
      int64_t x = 0;
      for (;;) {
         int64_t run = read_le_signed(r, word);
         words++;
         if (r->bad || run == eol)
            break;
         if (run >= 1 && run <= 127) {
            skip(r, run * pixel);
            words += run;
            x += run;
         }
         else if (run >= -128 && run <= -1) {
            x -= run;
         }
         else {
            return 0;
         }
      }
      if (r->bad || x != w)
         return 0;
   }
   return words * word == held;
}

/* A MIDI as read_midi() reads it; a track's bytes are the player's. */
static int check_midi(reader *r)
{
   int64_t divisions = read_be(r, 2);
   if (r->bad || divisions < 1)
      return 0;
   for (int track = 0; track < MIDI_TRACKS; track++)
      skip(r, read_be(r, 4));
   return !r->bad;
}

static int check_font(reader *r, int64_t size)
{
   if (read_be(r, 2) != 0)
      return 0;
   int64_t ranges = read_be(r, 2);
   if (r->bad || ranges < 1)
      return 0;
   int kind = -1;
   while (ranges-- > 0) {
      int64_t depth = read_be(r, 1);
      int mono = depth == 1 || depth == 255;
      if (depth == 0)
         depth = 8;
      if (r->bad || (!mono && !pixel_bytes(depth)))
         return 0;
      if (kind != -1 && kind != mono)
         return 0;
      kind = mono;
      int64_t first = read_be(r, 4);
      int64_t last = read_be(r, 4);
      if (r->bad || first > last || last > 0x10FFFF)
         return 0;
      int64_t glyphs = last - first + 1;
      if (glyphs * 4 > size - r->got)
         return 0;
      while (glyphs-- > 0) {
         if (!mono) {
            if (!check_pixels(r, depth, size, MAX_GLYPH))
               return 0;
            continue;
         }
         /* the glyph drawer loops until it has drawn w pixels of a row */
         int64_t w = read_be(r, 2);
         int64_t h = read_be(r, 2);
         int64_t need = (int64_t)((w + 7) / 8) * h;
         if (r->bad || w < 1 || h < 1 || w > MAX_GLYPH || h > MAX_GLYPH ||
             need > size - r->got)
            return 0;
         skip(r, need);
      }
   }
   return !r->bad;
}

static int check_sample(reader *r, int64_t size)
{
   int64_t bits = read_signed16(r);
   int channels = 1;
   if (bits < 0) {
      bits = -bits;
      channels = 2;
   }
   int64_t freq = read_be(r, 2);
   int64_t len = read_be(r, 4);
   if (r->bad || (bits != 8 && bits != 16) || freq < 1 || len < 1)
      return 0;
   /* a loop at least one mixer step long; no mixer, nothing is mixed */
   int64_t mixer_rate = get_mixer_frequency();
   if (mixer_rate > 0 && (len << 8) < (freq << 8) / mixer_rate)
      return 0;
   int64_t need = (int64_t)len * channels * (bits / 8);
   if (need > size - r->got)
      return 0;
   skip(r, need);
   return !r->bad;
}

static int check_palette(reader *r, int64_t size)
{
   if (size != (int64_t)sizeof(PALETTE))
      return 0;
   for (int i = 0; i < PAL_SIZE; i++) {
      int64_t rgb = read_be(r, 3);
      read_be(r, 1);
      if (r->bad || (rgb & 0xC0C0C0))
         return 0;
   }
   return 1;
}

static int check_body(PACKFILE *f, int depth);

/* One object's chunk, opened and closed the way load_object() does. */
static int check_object(PACKFILE *f, int64_t type, int depth)
{
   PACKFILE *chunk = pack_fopen_chunk(f, FALSE);
   if (!chunk)
      return 0;
   settle_window(chunk);
   int64_t size = chunk->normal.todo;
   mix(size);
   mix(_packfile_filesize);
   reader r = { chunk, 0, 0 };
   int ok = size >= 0 && size <= MAX_CHUNK && size <= total_left;
   if (ok) {
      total_left -= size;
      switch (type) {
         case DAT_BITMAP:  ok = check_bitmap(&r, size); break;
         case DAT_FONT:    ok = check_font(&r, size); break;
         case DAT_SAMPLE:  ok = check_sample(&r, size); break;
         case DAT_PALETTE: ok = check_palette(&r, size); break;
         case DAT_FILE:    ok = check_body(chunk, depth + 1); break;
         case DAT_MIDI:    ok = check_midi(&r); break;
         case DAT_RLE_SPRITE: ok = check_rle(&r); break;
         case DAT_C_SPRITE: case DAT_XC_SPRITE:
            ok = check_bitmap(&r, size);
            break;
      }
      /* dat fills the chunks of the parsed types exactly: bytes left over
       * mean a damaged header.  A raw object is its whole chunk; a nested
       * datafile checked its own objects. */
      if (ok && type != DAT_FILE) {
         int parsed = type == DAT_BITMAP || type == DAT_FONT || type == DAT_SAMPLE ||
                      type == DAT_MIDI || type == DAT_RLE_SPRITE ||
                      type == DAT_C_SPRITE || type == DAT_XC_SPRITE;
         if (parsed && r.got != size)
            ok = 0;
         skip(&r, size - r.got);
         ok = ok && !r.bad;
      }
   }
   pack_fclose_chunk(chunk);
   return ok;
}

/* A datafile body as load_file_object() reads it: the object count, then
 * each object after its properties. */
static int check_body(PACKFILE *f, int depth)
{
   if (depth > MAX_DEPTH)
      return 0;
   reader r = { f, 0, 0 };
   int64_t count = read_be(&r, 4);
   if (r.bad || count > MAX_OBJECTS)
      return 0;
   for (int64_t c = 0; c < count; c++) {
      int props = 0;
      int64_t type;
      while ((type = read_be(&r, 4)) == DAT_PROPERTY) {
         int64_t prop_type = read_be(&r, 4);
         int64_t prop_size = read_be(&r, 4);
         if (r.bad || prop_type == INT64_C(0xFFFFFFFF) || prop_size > MAX_PROP ||
             prop_size > total_left || ++props > MAX_PROPS)
            return 0;
         total_left -= prop_size;
         skip(&r, prop_size);
      }
      /* DAT_END (-1) as a type would end the loaded array early. */
      if (r.bad || type == INT64_C(0xFFFFFFFF) || !check_object(f, type, depth))
         return 0;
   }
   return 1;
}

/* One walk of the whole file, with the window bytes set to `fill`. */
static int walk(const char *name, int fill)
{
   PACKFILE *f = pack_fopen(name, F_READ_PACKED);
   if (!f)
      return 0;
   /* dat has not written the old (pre-4.2) encryption for twenty years,
    * and the library leaks on every chunk of such a file */
   int old_crypt = (f->normal.flags & PACKFILE_FLAG_OLD_CRYPT) ||
                   (f->normal.parent && (f->normal.parent->normal.flags & PACKFILE_FLAG_OLD_CRYPT));
   if (old_crypt) {
      pack_fclose(f);
      return 0;
   }
   window_fill = fill;
   digest = UINT64_C(14695981039346656037);
   total_left = MAX_TOTAL;
   settle_window(f);
   reader r = { f, 0, 0 };
   int ok = read_be(&r, 4) == DAT_MAGIC && check_body(f, 0);
   pack_fclose(f);
   return ok;
}

int datafile_is_readable(const char *name)
{
   struct stat st;
   /* A '#' makes pack_fopen() look inside another file; not ours. */
   if (strchr(name, '#') || stat(name, &st) != 0 || !S_ISREG(st.st_mode) ||
       st.st_size > MAX_FILE)
      return 0;
   saw_packed = 0;
   if (!walk(name, 0x00))
      return 0;
   if (!saw_packed)
      return 1;
   uint64_t first = digest;
   return walk(name, 0xFF) && digest == first;
}

DATAFILE *load_checked_datafile(const char *name)
{
   /* A '#' makes pack_fopen() look inside another file; not ours. */
   const char *copy = strchr(name, '#') ? NULL : snapshot_file(name, MAX_FILE);
   DATAFILE *data = copy && datafile_is_readable(copy) ? load_datafile(copy) : NULL;
   snapshot_release();
   return data;
}
