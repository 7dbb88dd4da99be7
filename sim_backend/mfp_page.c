/* Content of a simulated page, produced one row at a time so that even an A4
 * colour page at 600 dpi never has to be held in memory.
 *
 * Layout, in fractions of the page so that it looks the same at every
 * resolution and area: a solid black square in the top-left corner and a
 * red/green/blue patch in the top-right corner (orientation and colour
 * handling are visible at a glance), the page number in large seven-segment
 * digits across the upper half (readable in a thumbnail), and rows of dark
 * word-like bars in the lower half. */
#include "mfp_internal.h"

#include <string.h>

typedef struct
{
  int x0, x1;   /* [x0, x1) */
  int y0, y1;   /* [y0, y1) */
} box;

typedef struct
{
  box marker;
  box patch[3];
  int digits_y0, digit_h, digit_w, digit_gap, stroke, digits_x0;
  int n_digits;
  int digit[10];
  int text_y0, text_y1, line_pitch, bar_h, text_x0, text_x1, word_unit;
} layout;

static const unsigned char ink[3] = { 0, 0, 0 };
static const unsigned char text_ink[3] = { 40, 40, 40 };
static const unsigned char patch_ink[3][3] = { { 220, 30, 30 }, { 30, 160, 60 }, { 30, 60, 200 } };

/* Segments a..g of each digit, bit 0 = a (top) ... bit 6 = g (middle). */
static const unsigned char seven_segment[10] = {
  0x3f, 0x06, 0x5b, 0x4f, 0x66, 0x6d, 0x7d, 0x07, 0x7f, 0x6f
};

static int
scaled (int total, int per_mille)
{
  return (int) ((long long) total * per_mille / 1000);
}

static int
at_least (int v, int lo)
{
  return v < lo ? lo : v;
}

static void
make_layout (const mfp_page *pg, layout *l)
{
  int w = pg->width, h = pg->height;
  int m = w < h ? w : h;
  int s = at_least (scaled (m, 70), 2);

  l->marker.x0 = scaled (w, 40);
  l->marker.y0 = scaled (h, 30);
  l->marker.x1 = l->marker.x0 + s;
  l->marker.y1 = l->marker.y0 + s;
  for (int i = 0; i < 3; ++i)
    {
      l->patch[i].x0 = w - scaled (w, 40) - (3 - i) * s;
      l->patch[i].x1 = l->patch[i].x0 + s;
      l->patch[i].y0 = l->marker.y0;
      l->patch[i].y1 = l->marker.y1;
    }

  int number = pg->number < 0 ? 0 : pg->number;
  int rev[10], n = 0;
  do
    {
      rev[n++] = number % 10;
      number /= 10;
    }
  while (number && n < 10);
  l->n_digits = n;
  for (int i = 0; i < n; ++i)
    l->digit[i] = rev[n - 1 - i];

  /* Digit height 30% of the page, narrowed so the number fits in 80% of the
   * width: digit width 0.55 h, gap 0.18 h. */
  long long dh = scaled (h, 300);
  long long fit = (long long) w * 800 / (n * 550 + (n - 1) * 180);
  if (dh > fit)
    dh = fit;
  l->digit_h = at_least ((int) dh, 5);
  l->digit_w = at_least ((int) (dh * 55 / 100), 3);
  l->digit_gap = (int) (dh * 18 / 100);
  l->stroke = at_least ((int) (dh * 12 / 100), 1);
  l->digits_y0 = scaled (h, 110);
  int total_w = n * l->digit_w + (n - 1) * l->digit_gap;
  l->digits_x0 = (w - total_w) / 2;

  l->text_y0 = scaled (h, 500);
  l->text_y1 = scaled (h, 950);
  l->line_pitch = at_least (scaled (h, 28), 3);
  l->bar_h = at_least (l->line_pitch * 45 / 100, 1);
  l->text_x0 = scaled (w, 80);
  l->text_x1 = scaled (w, 920);
  l->word_unit = at_least (scaled (w, 12), 1);
}

static void
fill (unsigned char *rgb, int width, int x0, int x1, const unsigned char *c)
{
  if (x0 < 0)
    x0 = 0;
  if (x1 > width)
    x1 = width;
  for (int x = x0; x < x1; ++x)
    {
      rgb[3 * x] = c[0];
      rgb[3 * x + 1] = c[1];
      rgb[3 * x + 2] = c[2];
    }
}

static int
in_rows (const box *b, int y)
{
  return y >= b->y0 && y < b->y1;
}

static unsigned
mix (unsigned v)
{
  v ^= v >> 16;
  v *= 0x7feb352dU;
  v ^= v >> 15;
  v *= 0x846ca68bU;
  v ^= v >> 16;
  return v;
}

static void
draw_digits (const layout *l, int y, unsigned char *rgb, int width)
{
  int dy = y - l->digits_y0;
  if (dy < 0 || dy >= l->digit_h)
    return;
  int t = l->stroke, h = l->digit_h, w = l->digit_w;
  int upper = dy < h / 2;
  for (int i = 0; i < l->n_digits; ++i)
    {
      unsigned seg = seven_segment[l->digit[i]];
      int x = l->digits_x0 + i * (w + l->digit_gap);
      if ((seg & 0x01) && dy < t)                                    /* a */
        fill (rgb, width, x, x + w, ink);
      if ((seg & 0x40) && dy >= (h - t) / 2 && dy < (h + t) / 2)     /* g */
        fill (rgb, width, x, x + w, ink);
      if ((seg & 0x08) && dy >= h - t)                               /* d */
        fill (rgb, width, x, x + w, ink);
      if ((seg & 0x20) && upper)                                     /* f */
        fill (rgb, width, x, x + t, ink);
      if ((seg & 0x02) && upper)                                     /* b */
        fill (rgb, width, x + w - t, x + w, ink);
      if ((seg & 0x10) && !upper)                                    /* e */
        fill (rgb, width, x, x + t, ink);
      if ((seg & 0x04) && !upper)                                    /* c */
        fill (rgb, width, x + w - t, x + w, ink);
    }
}

static void
draw_text (const layout *l, int y, unsigned char *rgb, int width)
{
  if (y < l->text_y0 || y >= l->text_y1)
    return;
  int line = (y - l->text_y0) / l->line_pitch;
  if ((y - l->text_y0) % l->line_pitch >= l->bar_h)
    return;
  /* Paragraphs of five lines and a blank one; a paragraph's last line
   * stops early, like real text. */
  if (line % 6 == 5)
    return;
  int right = l->text_x1;
  if (line % 6 == 4)
    right = l->text_x0 + (l->text_x1 - l->text_x0) * (40 + (int) (mix (line * 7u + 3) % 40)) / 100;
  int x = l->text_x0;
  for (unsigned word = 0; x < right; ++word)
    {
      int len = l->word_unit * (2 + (int) (mix (line * 131u + word) % 7));
      int end = x + len < right ? x + len : right;
      fill (rgb, width, x, end, text_ink);
      x = end + l->word_unit;
    }
}

void
mfp_render_row_rgb (const mfp_page *pg, int y, unsigned char *rgb)
{
  int width = pg->width;
  memset (rgb, 0xff, (size_t) width * 3);
  if (width <= 0 || pg->height <= 0)
    return;
  /* The layout is a handful of integer operations; recomputing it per row
   * keeps the renderer free of state. */
  layout l;
  make_layout (pg, &l);
  if (in_rows (&l.marker, y))
    {
      fill (rgb, width, l.marker.x0, l.marker.x1, ink);
      for (int i = 0; i < 3; ++i)
        fill (rgb, width, l.patch[i].x0, l.patch[i].x1, patch_ink[i]);
    }
  draw_digits (&l, y, rgb, width);
  draw_text (&l, y, rgb, width);
}

static unsigned char
luminance (const unsigned char *p)
{
  return (unsigned char) ((77 * p[0] + 150 * p[1] + 29 * p[2]) >> 8);
}

void
mfp_rgb_to_gray (const unsigned char *rgb, int width, unsigned char *out)
{
  for (int x = 0; x < width; ++x)
    out[x] = luminance (rgb + 3 * x);
}

void
mfp_rgb_to_lineart (const unsigned char *rgb, int width, unsigned char *out)
{
  memset (out, 0, (size_t) (width + 7) / 8);
  for (int x = 0; x < width; ++x)
    if (luminance (rgb + 3 * x) < 128)
      out[x >> 3] |= (unsigned char) (0x80 >> (x & 7));
}
