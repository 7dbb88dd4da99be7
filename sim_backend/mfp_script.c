/* The device and fault script (VELMORA_MFP_SCRIPT) and the backend's
 * configuration file velmora_mfp.conf.  Only parsing lives here; the entry
 * points decide when a fault fires. */
#include "mfp_internal.h"

#include <ctype.h>
#include <errno.h>
#include <limits.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

/* ---- small string helpers ---- */

static char *
dup_range (const char *begin, const char *end)
{
  /* Copies the half-open range [begin, end) into a new NUL-terminated block the caller frees; NULL
     when malloc fails. */
  size_t n = (size_t) (end - begin);
  char *s = malloc (n + 1);
  if (!s)
    return NULL;
  memcpy (s, begin, n);
  s[n] = '\0';
  return s;
}

/* Returns a new copy of s without leading and trailing blanks; an all-blank input gives an empty
   string, not NULL. */
static char *
dup_trimmed (const char *s)
{
  while (*s && isspace ((unsigned char) *s))
    ++s;
  const char *e = s + strlen (s);
  while (e > s && isspace ((unsigned char) e[-1]))
    --e;
  return dup_range (s, e);
}

/* Frees each string of a NULL-terminated list and then the array itself; a NULL list is accepted
   and does nothing. */
void
mfp_free_list (char **list)
{
  if (!list)
    return;
  for (char **p = list; *p; ++p)
    free (*p);
  free (list);
}

static int
list_append (char ***list, int *count, char *item)
{
  /* Grows by one slot plus the terminator each call, so the list stays NULL-terminated after every
     append; on failure the item is freed and the old list is left as it was. */
  char **grown = realloc (*list, sizeof (char *) * (size_t) (*count + 2));
  if (!grown)
    {
      free (item);
      return -1;
    }
  grown[*count] = item;
  grown[*count + 1] = NULL;
  *list = grown;
  ++*count;
  return 0;
}

/* Splits "A,B C,D" at commas; items are trimmed, empty items dropped. */
static char **
split_commas (const char *text)
{
  /* The list stays NULL until the first non-empty item, so for example " , ," returns NULL rather
     than an empty array; "A,B C,D" gives "A", "B C" and "D" because only commas split. */
  char **list = NULL;
  int count = 0;
  const char *p = text;
  while (*p)
    {
      const char *e = strchr (p, ',');
      if (!e)
        e = p + strlen (p);
      char *raw = dup_range (p, e);
      if (!raw)
        break;
      char *item = dup_trimmed (raw);
      free (raw);
      if (item && *item)
        list_append (&list, &count, item);
      else
        free (item);
      /* Steps past the comma, or stays on the terminating NUL so the loop ends after the last
         item. */
      p = *e ? e + 1 : e;
    }
  return list;
}

static int
parse_int (const char *text, long long lo, long long hi, long long *out)
{
  /* The whole text must be a base-10 number inside [lo, hi] inclusive: "12abc" and values outside
     the range are rejected, and errno catches overflow of long long itself. */
  if (!text || !*text)
    return -1;
  char *end = NULL;
  errno = 0;
  long long v = strtoll (text, &end, 10);
  if (errno || *end || v < lo || v > hi)
    return -1;
  *out = v;
  return 0;
}

static int
parse_real (const char *text, double *out)
{
  if (!text || !*text)
    return -1;
  char *end = NULL;
  errno = 0;
  /* Like parse_int but for reals; trailing text, range errors and inf or nan are all rejected. */
  double v = strtod (text, &end);
  if (errno || *end || !isfinite (v))
    return -1;
  *out = v;
  return 0;
}

/* ---- options by name ---- */

static const char *const option_names[NUM_OPTIONS] = {
  "", "mode", "resolution", "source", "tl-x", "tl-y", "br-x", "br-y",
  "brightness", "contrast", "color-register", "paper-size"
};

/* Matching is case-insensitive and starts at 1, so the empty name of entry 0 is never returned;
   "TL-X" gives OPT_TL_X. */
int
mfp_option_by_name (const char *name)
{
  if (!name || !*name)
    return -1;
  for (int i = 1; i < NUM_OPTIONS; ++i)
    if (strcasecmp (option_names[i], name) == 0)
      return i;
  return -1;
}

const char *
mfp_option_name (int opt)
{
  /* Out-of-range indexes give "" rather than NULL, so callers can print the result directly. */
  return (opt >= 0 && opt < NUM_OPTIONS) ? option_names[opt] : "";
}

int
mfp_option_is_fixed (int opt)
{
  return opt == OPT_TL_X || opt == OPT_TL_Y || opt == OPT_BR_X || opt == OPT_BR_Y;
}

int
mfp_option_is_string (int opt)
{
  return opt == OPT_MODE || opt == OPT_SOURCE || opt == OPT_PAPER_SIZE;
}

/* ---- statuses ---- */

static const struct
{
  const char *name;
  int status;
} status_names[] = {
  { "GOOD", SANE_STATUS_GOOD },
  { "UNSUPPORTED", SANE_STATUS_UNSUPPORTED },
  { "CANCELLED", SANE_STATUS_CANCELLED },
  { "DEVICE_BUSY", SANE_STATUS_DEVICE_BUSY },
  { "INVAL", SANE_STATUS_INVAL },
  { "EOF", SANE_STATUS_EOF },
  { "JAMMED", SANE_STATUS_JAMMED },
  { "NO_DOCS", SANE_STATUS_NO_DOCS },
  { "COVER_OPEN", SANE_STATUS_COVER_OPEN },
  { "IO_ERROR", SANE_STATUS_IO_ERROR },
  { "NO_MEM", SANE_STATUS_NO_MEM },
  { "ACCESS_DENIED", SANE_STATUS_ACCESS_DENIED },
  { "WARMING_UP", 12 },
  { "HW_LOCKED", 13 },
  { "PAPER_LENGTH", MFP_STATUS_PAPER_LENGTH },
};

/* A decimal number from 0 to INT_MAX is taken as is; otherwise the name is looked up
   case-insensitively with or without the SANE_STATUS_ prefix, so "sane_status_jammed", "JAMMED"
   and "Jammed" all give SANE_STATUS_JAMMED. A negative number such as "-1" is neither and fails. */
int
mfp_parse_status (const char *text, int *status)
{
  long long v;
  if (!text)
    return -1;
  if (parse_int (text, 0, INT_MAX, &v) == 0)
    {
      *status = (int) v;
      return 0;
    }
  const char *name = text;
  if (strncasecmp (name, "SANE_STATUS_", 12) == 0)
    name += 12;
  for (size_t i = 0; i < sizeof status_names / sizeof status_names[0]; ++i)
    if (strcasecmp (status_names[i].name, name) == 0)
      {
        *status = status_names[i].status;
        return 0;
      }
  return -1;
}

/* ---- script ---- */

#define MAX_TOKENS 12

/* Splits a line into at most MAX_TOKENS blank-separated tokens, in place.
 * Returns the count; rest[i] points at the text from token i on in the
 * untouched copy (for "device I NAME MODEL..." and lists with blanks). */
static int
tokenize (char *work, const char *orig, char **tok, const char **rest)
{
  /* work must be a copy of orig with the same length: each rest[i] is found at the same offset in
     orig, where the blanks have not been overwritten. Tokens after the twelfth are not split, so
     their text is reachable only through rest. */
  int n = 0;
  char *p = work;
  while (*p && n < MAX_TOKENS)
    {
      while (*p && isspace ((unsigned char) *p))
        ++p;
      if (!*p)
        break;
      tok[n] = p;
      rest[n] = orig + (p - work);
      ++n;
      while (*p && !isspace ((unsigned char) *p))
        ++p;
      if (*p)
        *p++ = '\0';
    }
  return n;
}

static void
warn_line (int lineno, const char *line, const char *why)
{
  fprintf (stderr, "velmora_mfp: script line %d ignored (%s): %s\n", lineno, why, line);
}

static int
add_fault (mfp_script *s, const mfp_fault *f)
{
  /* The fault is copied by value; ownership of f->device passes to the script only on success, and
     the caller frees it on failure. */
  mfp_fault *grown = realloc (s->faults, sizeof (mfp_fault) * (size_t) (s->n_faults + 1));
  if (!grown)
    return -1;
  s->faults = grown;
  s->faults[s->n_faults++] = *f;
  return 0;
}

/* Returns NULL when the line was understood, else the reason to report. */
static const char *
parse_line (mfp_script *s, char *work, const char *orig)
{
  char *tok[MAX_TOKENS];
  const char *rest[MAX_TOKENS];
  /* work is cut up in place by tokenize; orig keeps the blanks so rest[] can return multi-word
     tails such as a model name. */
  int n = tokenize (work, orig, tok, rest);
  if (n == 0)
    return NULL;

  char *device = NULL;
  if (strcmp (tok[0], "on") == 0)
    {
      /* "on DEVICE LINE": the fault applies to that device only. */
      if (n < 3)
        return "\"on\" needs a device name and a fault";
      /* device points into work, which the caller frees after this returns; it is duplicated at
         the end only once the fault line has been accepted. */
      device = tok[1];
      memmove (tok, tok + 2, sizeof (char *) * (size_t) (n - 2));
      memmove (rest, rest + 2, sizeof (char *) * (size_t) (n - 2));
      n -= 2;
    }

  const char *kw = tok[0];
  long long a, b;
  mfp_fault f;
  /* Zeroing leaves device NULL, fired 0 and always 0 for every fault kind that does not set them. */
  memset (&f, 0, sizeof f);

  if (strcmp (kw, "fail") == 0 && n >= 2)
    {
      if (strcmp (tok[1], "open") == 0)
        {
          /* "fail open JAMMED" fires once while "fail open JAMMED always" sets always; any fourth
             word other than "always" rejects the line. */
          if (n < 3 || n > 4 || mfp_parse_status (tok[2], &f.status))
            return "expected: fail open STATUS [always]";
          if (n == 4 && strcmp (tok[3], "always") != 0)
            return "expected: fail open STATUS [always]";
          f.kind = FAULT_OPEN;
          f.always = (n == 4);
        }
      else if (strcmp (tok[1], "start") == 0)
        {
          if (n != 4 || parse_int (tok[2], 1, INT_MAX, &a) || mfp_parse_status (tok[3], &f.status))
            return "expected: fail start PAGE STATUS";
          f.kind = FAULT_START;
          f.page = (int) a;
        }
      else if (strcmp (tok[1], "read") == 0)
        {
          if (n != 5 || parse_int (tok[2], 1, INT_MAX, &a) || parse_int (tok[3], 0, LLONG_MAX, &b)
              || mfp_parse_status (tok[4], &f.status))
            return "expected: fail read PAGE BYTE STATUS";
          f.kind = FAULT_READ;
          f.page = (int) a;
          f.bytes = b;
        }
      else
        return "unknown fault";
    }
  else if (strcmp (kw, "short-frame") == 0)
    {
      if (n != 3 || parse_int (tok[1], 1, INT_MAX, &a) || parse_int (tok[2], 0, LLONG_MAX, &b))
        return "expected: short-frame PAGE BYTES";
      f.kind = FAULT_SHORT_FRAME;
      f.page = (int) a;
      f.bytes = b;
    }
  else if (strcmp (kw, "unknown-lines") == 0)
    {
      if (n != 2 || parse_int (tok[1], 1, INT_MAX, &a))
        return "expected: unknown-lines PAGE";
      f.kind = FAULT_UNKNOWN_LINES;
      f.page = (int) a;
    }
  else if (strcmp (kw, "params") == 0)
    {
      /* Any int a device could put in the structure, sensible or not: the
       * point is to see how a program meets parameters that are not. */
      long long v[5];
      /* Page numbers start at 1; the five remaining fields may be any int, including negative
         ones, and last_frame is always reported as true. */
      if (n != 7 || parse_int (tok[1], 1, INT_MAX, &a))
        return "expected: params PAGE FORMAT BYTES_PER_LINE PIXELS_PER_LINE LINES DEPTH";
      for (int i = 0; i < 5; ++i)
        if (parse_int (tok[2 + i], INT_MIN, INT_MAX, &v[i]))
          return "expected: params PAGE FORMAT BYTES_PER_LINE PIXELS_PER_LINE LINES DEPTH";
      f.kind = FAULT_PARAMS;
      f.page = (int) a;
      f.params.format = (SANE_Frame) v[0];
      f.params.last_frame = SANE_TRUE;
      f.params.bytes_per_line = (SANE_Int) v[1];
      f.params.pixels_per_line = (SANE_Int) v[2];
      f.params.lines = (SANE_Int) v[3];
      f.params.depth = (SANE_Int) v[4];
    }
  else if (strcmp (kw, "vanish") == 0)
    {
      /* N = 0 means the device stays away for ever, so 0 is allowed here while the start number
         must be at least 1. */
      if (n != 3 || parse_int (tok[1], 1, INT_MAX, &a) || parse_int (tok[2], 0, INT_MAX, &b))
        return "expected: vanish AFTER-START N";
      f.kind = FAULT_VANISH;
      f.page = (int) a;
      f.count = (int) b;
    }
  else if (strcmp (kw, "slow-start") == 0)
    {
      if (n != 3 || parse_int (tok[1], 1, INT_MAX, &a) || parse_int (tok[2], 0, 3600000, &b))
        return "expected: slow-start PAGE MS";
      f.kind = FAULT_SLOW_START;
      f.page = (int) a;
      f.count = (int) b;
    }
  else if (device)
    return "\"on\" applies to fault lines only";
  else if (strcmp (kw, "devices") == 0)
    {
      if (n != 2 || parse_int (tok[1], 0, 64, &a))
        return "expected: devices N (0..64)";
      s->local_devices = (int) a;
      return NULL;
    }
  else if (strcmp (kw, "device") == 0)
    {
      /* The index range 0..63 matches the 64 devices that "devices N" can ask for; duplicate
         indexes are simply appended. */
      if (n < 3 || parse_int (tok[1], 0, 63, &a))
        return "expected: device I NAME MODEL...";
      mfp_device_override o;
      o.index = (int) a;
      o.name = strdup (tok[2]);
      /* Taking the model from rest[3] keeps its inner blanks, so "device 0 velmora_mfp:a Big
         Model" stores the model "Big Model". */
      o.model = (n >= 4) ? dup_trimmed (rest[3]) : NULL;
      mfp_device_override *grown
        = realloc (s->overrides, sizeof (o) * (size_t) (s->n_overrides + 1));
      if (!o.name || !grown)
        {
          free (o.name);
          free (o.model);
          if (grown)
            s->overrides = grown;
          return "out of memory";
        }
      s->overrides = grown;
      s->overrides[s->n_overrides++] = o;
      return NULL;
    }
  else if (strcmp (kw, "feeder-pages") == 0)
    {
      if (n != 2 || parse_int (tok[1], 0, INT_MAX, &a))
        return "expected: feeder-pages N";
      s->feeder_pages = (int) a;
      return NULL;
    }
  else if (strcmp (kw, "delay-ms-per-page") == 0 || strcmp (kw, "delay-ms-per-mb") == 0)
    {
      if (n != 2 || parse_int (tok[1], 0, 3600000, &a))
        return "expected: a delay in milliseconds";
      /* The two keywords differ at index 13: 'p' in "delay-ms-per-page" and 'm' in
         "delay-ms-per-mb". */
      if (kw[13] == 'p')
        s->delay_ms_per_page = (int) a;
      else
        s->delay_ms_per_mb = (int) a;
      return NULL;
    }
  else if (strcmp (kw, "mode-list") == 0 || strcmp (kw, "source-list") == 0
           || strcmp (kw, "paper-size-list") == 0)
    {
      if (n < 2)
        return "expected a comma-separated list";
      char **list = split_commas (rest[1]);
      if (!list)
        return "empty list";
      /* The first letter is enough to pick the slot: 'm' for mode-list, 's' for source-list,
         otherwise paper-size-list; a later line replaces an earlier list. */
      char ***slot = (kw[0] == 'm') ? &s->mode_list : (kw[0] == 's') ? &s->source_list : &s->paper_list;
      mfp_free_list (*slot);
      *slot = list;
      return NULL;
    }
  else if (strcmp (kw, "resolution-list") == 0)
    {
      if (n < 2)
        return "expected a comma-separated list";
      char **items = split_commas (rest[1]);
      int count = 0;
      for (char **p = items; p && *p; ++p)
        ++count;
      /* Builds a SANE word list whose first word is the count: "75, 150,300" becomes {3, 75, 150,
         300}. */
      SANE_Word *words = count ? calloc ((size_t) count + 1, sizeof (SANE_Word)) : NULL;
      if (!words)
        {
          mfp_free_list (items);
          return "empty list";
        }
      words[0] = count;
      for (int i = 0; i < count; ++i)
        if (parse_int (items[i], 1, 100000, &a))
          {
            free (words);
            mfp_free_list (items);
            return "resolutions are whole numbers";
          }
        else
          words[i + 1] = (SANE_Word) a;
      mfp_free_list (items);
      free (s->resolution_list);
      s->resolution_list = words;
      return NULL;
    }
  else if (strcmp (kw, "range") == 0)
    {
      int opt = (n == 4) ? mfp_option_by_name (tok[1]) : -1;
      if (opt < 0 || mfp_option_is_string (opt))
        return "expected: range NAME MIN MAX for a numeric option";
      SANE_Word lo, hi;
      if (mfp_option_is_fixed (opt))
        {
          double dlo, dhi;
          /* Bounds are millimetres converted with SANE_FIX; limiting them to 32000 keeps the fixed
             value (32000 * 65536 = 2097152000) inside a 32-bit SANE_Word. */
          if (parse_real (tok[2], &dlo) || parse_real (tok[3], &dhi) || fabs (dlo) > 32000
              || fabs (dhi) > 32000)
            return "range bounds are millimetres";
          lo = SANE_FIX (dlo);
          hi = SANE_FIX (dhi);
        }
      else
        {
          if (parse_int (tok[2], INT_MIN, INT_MAX, &a) || parse_int (tok[3], INT_MIN, INT_MAX, &b))
            return "range bounds are whole numbers";
          lo = (SANE_Word) a;
          hi = (SANE_Word) b;
        }
      /* MIN equal to MAX is accepted, giving a range with a single value. */
      if (lo > hi)
        return "MIN is larger than MAX";
      s->has_range[opt] = 1;
      s->range_min[opt] = lo;
      s->range_max[opt] = hi;
      return NULL;
    }
  else if (strcmp (kw, "type") == 0)
    {
      int opt = (n == 3) ? mfp_option_by_name (tok[1]) : -1;
      if (opt < 0 || mfp_option_is_string (opt))
        return "expected: type NAME INT|FIXED for a numeric option";
      /* One is added to the SANE type so that 0 in published_type keeps meaning "the option's own
         type". */
      if (strcasecmp (tok[2], "INT") == 0)
        s->published_type[opt] = SANE_TYPE_INT + 1;
      else if (strcasecmp (tok[2], "FIXED") == 0)
        s->published_type[opt] = SANE_TYPE_FIXED + 1;
      else
        return "expected: type NAME INT|FIXED for a numeric option";
      return NULL;
    }
  else if (strcmp (kw, "no-option") == 0 || strcmp (kw, "no-constraint") == 0)
    {
      int opt = (n == 2) ? mfp_option_by_name (tok[1]) : -1;
      if (opt < 0)
        return "unknown option name";
      /* The keywords differ at index 3: 'o' in "no-option", 'c' in "no-constraint"; both also
         accept string options, unlike range and type. */
      if (kw[3] == 'o')
        s->absent[opt] = 1;
      else
        s->unconstrained[opt] = 1;
      return NULL;
    }
  else
    return "unknown line";

  if (device)
    {
      f.device = strdup (device);
      if (!f.device)
        return "out of memory";
    }
  if (add_fault (s, &f))
    {
      free (f.device);
      return "out of memory";
    }
  return NULL;
}

void
mfp_script_parse (mfp_script *s, const char *text)
{
  /* Starts from a zeroed script with one local device and the default feeder page count, which is
     also the result for a NULL text. */
  memset (s, 0, sizeof *s);
  s->local_devices = 1;
  s->feeder_pages = MFP_DEFAULT_FEEDER_PAGES;
  if (!text)
    return;

  int lineno = 0;
  const char *p = text;
  while (*p)
    {
      const char *e = strchr (p, '\n');
      if (!e)
        e = p + strlen (p);
      /* Every physical line is counted, even one whose copy fails, so warnings keep the numbers of
         the script text. */
      ++lineno;
      char *line = dup_range (p, e);
      p = *e ? e + 1 : e;
      if (!line)
        continue;
      /* A '#' at the start or after a blank begins a comment. */
      for (char *c = line; *c; ++c)
        if (*c == '#' && (c == line || isspace ((unsigned char) c[-1])))
          {
            *c = '\0';
            break;
          }
      size_t len = strlen (line);
      /* Trailing blanks and a CR from CRLF files are cut before tokenizing, so warnings show the
         line without them. */
      while (len && (line[len - 1] == '\r' || isspace ((unsigned char) line[len - 1])))
        line[--len] = '\0';
      char *work = strdup (line);
      if (work)
        {
          /* line keeps the comment-stripped text for the warning and for rest[]; work is the copy
             tokenize may cut up. */
          const char *why = parse_line (s, work, line);
          if (why)
            warn_line (lineno, line, why);
          free (work);
        }
      free (line);
    }
}

void
mfp_script_free (mfp_script *s)
{
  for (int i = 0; i < s->n_overrides; ++i)
    {
      free (s->overrides[i].name);
      free (s->overrides[i].model);
    }
  free (s->overrides);
  mfp_free_list (s->mode_list);
  mfp_free_list (s->source_list);
  mfp_free_list (s->paper_list);
  free (s->resolution_list);
  for (int i = 0; i < s->n_faults; ++i)
    free (s->faults[i].device);
  free (s->faults);
  /* Zeroing after the frees leaves all pointers NULL and all counts 0, so a second call frees
     nothing and the struct can be parsed into again. */
  memset (s, 0, sizeof *s);
}

/* ---- files ---- */

char *
mfp_read_file (const char *path)
{
  if (!path || !*path)
    return NULL;
  FILE *fp = fopen (path, "rb");
  if (!fp)
    return NULL;
  /* One byte is always kept free for the terminator: the buffer doubles from 4096 whenever fewer
     than two bytes remain, and each fread asks for cap - len - 1 bytes at most. */
  size_t cap = 4096, len = 0;
  char *buf = malloc (cap);
  while (buf)
    {
      if (len + 1 >= cap)
        {
          char *grown = realloc (buf, cap * 2);
          if (!grown)
            {
              free (buf);
              buf = NULL;
              break;
            }
          buf = grown;
          cap *= 2;
        }
      size_t n = fread (buf + len, 1, cap - len - 1, fp);
      len += n;
      /* A zero-byte read ends the loop on both end of file and a read error, so an error midway
         returns the text read so far. */
      if (n == 0)
        break;
    }
  fclose (fp);
  if (buf)
    buf[len] = '\0';
  return buf;
}

char *
mfp_read_conf (void)
{
  /* Same search as SANE's own configuration lookup: SANE_CONFIG_DIR is a
   * colon-separated list, and a trailing colon appends the system folder. */
  const char *env = getenv ("SANE_CONFIG_DIR");
  char *dirs;
  if (env && *env)
    {
      size_t n = strlen (env);
      /* Room for the variable, the appended system folder (sizeof counts its NUL) and one spare
         byte. */
      dirs = malloc (n + sizeof "/etc/sane.d" + 1);
      if (!dirs)
        return NULL;
      strcpy (dirs, env);
      if (env[n - 1] == ':')
        strcat (dirs, "/etc/sane.d");
    }
  else
    dirs = strdup ("/etc/sane.d");
  if (!dirs)
    return NULL;

  char *text = NULL;
  char *save = NULL;
  /* strtok_r skips empty entries, so "/a::/b:" tries /a, /b and then /etc/sane.d; the first folder
     whose file can be read wins. */
  for (char *dir = strtok_r (dirs, ":", &save); dir && !text; dir = strtok_r (NULL, ":", &save))
    {
      size_t n = strlen (dir) + sizeof "/velmora_mfp.conf";
      char *path = malloc (n);
      if (!path)
        break;
      snprintf (path, n, "%s/velmora_mfp.conf", dir);
      text = mfp_read_file (path);
      free (path);
    }
  free (dirs);
  return text;
}

static int
is_ipv4 (const char *s)
{
  for (int group = 0; group < 4; ++group)
    {
      int digits = 0, value = 0;
      while (isdigit ((unsigned char) *s) && digits < 4)
        {
          value = value * 10 + (*s - '0');
          ++digits;
          ++s;
        }
      if (digits == 0 || digits > 3 || value > 255)
        return 0;
      if (group < 3)
        {
          if (*s != '.')
            return 0;
          ++s;
        }
    }
  /* Anything after the fourth group, such as ".5" or a port suffix, rejects the text. */
  return *s == '\0';
}

char **
mfp_conf_addresses (const char *conf_text)
{
  char **list = NULL;
  int count = 0;
  if (!conf_text)
    return NULL;
  const char *p = conf_text;
  while (*p)
    {
      const char *e = strchr (p, '\n');
      if (!e)
        e = p + strlen (p);
      char *line = dup_range (p, e);
      p = *e ? e + 1 : e;
      if (!line)
        continue;
      /* Here a '#' anywhere starts a comment, unlike the script, where it must open the line or
         follow a blank. */
      char *hash = strchr (line, '#');
      if (hash)
        *hash = '\0';
      char *save = NULL;
      char *t0 = strtok_r (line, " \t\r", &save);
      char *t1 = t0 ? strtok_r (NULL, " \t\r", &save) : NULL;
      char *t2 = t1 ? strtok_r (NULL, " \t\r", &save) : NULL;
      char *t3 = t2 ? strtok_r (NULL, " \t\r", &save) : NULL;
      long long port;
      if (t0 && strcmp (t0, "tcp") == 0 && t1 && t2 && !t3 && is_ipv4 (t1)
          && parse_int (t2, 1, 65535, &port) == 0)
        {
          int seen = 0;
          for (int i = 0; i < count; ++i)
            if (strcmp (list[i], t1) == 0)
              seen = 1;
          if (!seen)
            {
              char *addr = strdup (t1);
              if (addr)
                list_append (&list, &count, addr);
            }
        }
      free (line);
    }
  /* With no matching line the list stays NULL rather than an empty array. */
  return list;
}
