/* velmora_mfp: a simulated sheet-fed document scanner behind the real SANE
 * dll loader.  Devices, option profile and faults come from a small script
 * (VELMORA_MFP_SCRIPT), network devices from velmora_mfp.conf, and every
 * call a program makes is appended to a log (VELMORA_MFP_LOG).  See
 * README.md in this folder for the script and log formats.
 *
 * One mutex guards all shared state: a device may be driven from a worker
 * thread while another thread lists devices.  The mutex is never held while
 * sleeping to imitate a device's speed. */
#define _GNU_SOURCE
#include "mfp_internal.h"

#include <sane/saneopts.h>

#include <errno.h>
#include <math.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <time.h>

#define MFP_EXPORT __attribute__ ((visibility ("default")))

/* ---------------------------------------------------------------- strings */

typedef struct interned
{
  struct interned *next;
  /* Flexible array member: the node and its text are one allocation, so a single free releases
     both. */
  char text[];
} interned;

/* Head of the interned strings; nodes are only ever prepended, and none is removed before
   mfp_intern_clear, so every pointer handed out stays valid until then. */
static interned *g_interned;

/* Returns one shared copy per distinct text, found by a linear strcmp scan over all interned
   strings; NULL is treated as the empty string. Callers store the pointer without owning it. When
   allocation fails the literal "" is returned instead of a copy, so the text is lost rather than
   the call failing. */
const char *
mfp_intern (const char *s)
{
  if (!s)
    s = "";
  for (interned *i = g_interned; i; i = i->next)
    if (strcmp (i->text, s) == 0)
      return i->text;
  size_t n = strlen (s);
  interned *i = malloc (sizeof (interned) + n + 1);
  if (!i)
    return "";
  memcpy (i->text, s, n + 1);
  i->next = g_interned;
  g_interned = i;
  return i->text;
}

/* Frees every interned node. Every pointer mfp_intern returned dangles afterwards, including
   device names and option list entries, so this runs last in sane_velmora_mfp_exit. */
void
mfp_intern_clear (void)
{
  while (g_interned)
    {
      interned *next = g_interned->next;
      free (g_interned);
      g_interned = next;
    }
}

/* ---------------------------------------------------------------- devices */

typedef struct mfp_device
{
  struct mfp_device *next;
  const char *full;    /* "velmora_mfp:libusb:001:004" */
  const char *local;   /* the part after "velmora_mfp:", what the dll layer passes */
  const char *model;
  int present;         /* listed by the current script and configuration */
  int starts;          /* sane_start calls since the script was loaded */
  int feeder_left;     /* sheets still in the feeder */
  int hidden;          /* vanished: not listed, cannot be opened */
  int hide_calls;      /* listings still to skip; 0 while hidden = for ever */
} mfp_device;

static pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
static char *g_script_text;      /* text of the loaded script; NULL = none yet */
static mfp_script g_script;
/* Configuration text last read; each new read is compared with it to decide whether the devices
   must be listed again. */
static char *g_conf_text;
static mfp_device *g_devices;    /* every device ever known, so handles stay valid */
/* Hidden devices stay in this order; only sane_velmora_mfp_get_devices skips them. */
static mfp_device **g_order;     /* listed devices, in list order */
static int g_n_order;
/* Rebuilt on each listing, so a list handed out earlier is valid only until the next listing or
   exit. */
static SANE_Device *g_list_storage;
static const SANE_Device **g_list;

/* Length of the prefix without its terminator, used both to test for the prefix and to skip it. */
static const size_t prefix_len = sizeof MFP_NAME_PREFIX - 1;

/* Finds a device by full name or creates one. Devices are not removed before exit, so an open
   handle's dev pointer stays valid even after the device drops out of the listing. A new device
   takes the current script's feeder size and the default model. Its local name points into the
   interned full name, past the prefix when there is one. Returns NULL only when allocation fails. */
static mfp_device *
device_by_full_name (const char *full)
{
  for (mfp_device *d = g_devices; d; d = d->next)
    if (strcmp (d->full, full) == 0)
      return d;
  mfp_device *d = calloc (1, sizeof *d);
  if (!d)
    return NULL;
  d->full = mfp_intern (full);
  d->local = d->full + (strncmp (d->full, MFP_NAME_PREFIX, prefix_len) == 0 ? prefix_len : 0);
  d->model = mfp_intern (MFP_DEFAULT_MODEL);
  d->feeder_left = g_script.feeder_pages;
  d->next = g_devices;
  g_devices = d;
  return d;
}

/* Appends a device to the listing order unless it is already present, so a duplicate name keeps
   the position and model of its first occurrence. The model is interned, so the caller's buffer
   need not outlive the call. */
static void
list_device (const char *full, const char *model)
{
  mfp_device *d = device_by_full_name (full);
  if (!d || d->present)
    return;   /* a repeated name is listed once */
  mfp_device **grown = realloc (g_order, sizeof (mfp_device *) * (size_t) (g_n_order + 1));
  if (!grown)
    return;
  g_order = grown;
  g_order[g_n_order++] = d;
  d->present = 1;
  d->model = mfp_intern (model);
}

/* Recomputes the listing: the scripted local devices come first, device i getting bus address 4+i
   (i = 2 gives libusb:001:006), then one network device per configuration address. Counters are
   reset only on request and after the listing is built, so devices that left the listing are reset
   too. */
static void
rebuild_devices (int reset_counters)
{
  for (mfp_device *d = g_devices; d; d = d->next)
    d->present = 0;
  g_n_order = 0;

  for (int i = 0; i < g_script.local_devices; ++i)
    {
      char name[64];
      snprintf (name, sizeof name, MFP_NAME_PREFIX "libusb:001:%03d", 4 + i);
      const char *full = name;
      const char *model = MFP_DEFAULT_MODEL;
      char *owned = NULL;
      /* Every override for this index is applied in script order, so a later one replaces an
         earlier name or model. A name without the prefix gets it prepended, in a buffer owned
         here. */
      for (int k = 0; k < g_script.n_overrides; ++k)
        {
          const mfp_device_override *o = &g_script.overrides[k];
          if (o->index != i)
            continue;
          /* The buffer of a previous override is dropped before the name is replaced. */
          free (owned);
          owned = NULL;
          if (strncmp (o->name, MFP_NAME_PREFIX, prefix_len) == 0)
            full = o->name;
          else if ((owned = malloc (prefix_len + strlen (o->name) + 1)) != NULL)
            {
              strcpy (owned, MFP_NAME_PREFIX);
              strcat (owned, o->name);
              full = owned;
            }
          if (o->model && *o->model)
            model = o->model;
        }
      list_device (full, model);
      /* The listed device holds an interned copy of the name, so the buffer can be released now. */
      free (owned);
    }

  /* Addresses parsed from the configuration; a NULL result or an empty list adds no network
     devices. */
  char **addresses = mfp_conf_addresses (g_conf_text);
  for (char **a = addresses; a && *a; ++a)
    {
      char name[64];
      snprintf (name, sizeof name, MFP_NAME_PREFIX "net:%s", *a);
      list_device (name, MFP_DEFAULT_MODEL);
    }
  mfp_free_list (addresses);

  /* Only a changed script zeroes start counts, refills feeders and brings vanished devices back; a
     configuration change alone keeps them. */
  if (reset_counters)
    for (mfp_device *d = g_devices; d; d = d->next)
      {
        d->starts = 0;
        d->feeder_left = g_script.feeder_pages;
        d->hidden = 0;
        d->hide_calls = 0;
      }
}

/* Re-reads the script and the configuration file; a changed script starts
 * every counter afresh. */
static void
refresh_locked (void)
{
  /* A NULL read result is treated as empty text, so it is compared and parsed like a script with
     no lines. */
  char *text = mfp_read_file (getenv ("VELMORA_MFP_SCRIPT"));
  const char *t = text ? text : "";
  /* The first call always counts as a change because no text is stored yet, and that builds the
     first listing. */
  int script_changed = !g_script_text || strcmp (t, g_script_text) != 0;
  if (script_changed)
    {
      mfp_script_free (&g_script);
      mfp_script_parse (&g_script, t);
      free (g_script_text);
      g_script_text = strdup (t);
    }
  free (text);

  char *conf = mfp_read_conf ();
  const char *c = conf ? conf : "";
  int conf_changed = !g_conf_text || strcmp (c, g_conf_text) != 0;
  if (conf_changed)
    {
      free (g_conf_text);
      g_conf_text = strdup (c);
    }
  free (conf);

  /* Nothing is rebuilt when neither text changed, so repeated listings keep counters and hidden
     states. */
  if (script_changed || conf_changed)
    rebuild_devices (script_changed);
}

/* A fault that names no device applies to every device; otherwise it may name the device by its
   full or by its local name. */
static int
fault_applies (const mfp_fault *f, const mfp_device *d)
{
  return !f->device || strcmp (f->device, d->full) == 0 || strcmp (f->device, d->local) == 0;
}

/* The first unfired fault of this kind for the device (and page, when
 * page > 0); it is marked fired unless it fires on every call. */
static mfp_fault *
take_fault (enum mfp_fault_kind kind, const mfp_device *d, int page)
{
  /* Faults are tried in script order, so the earliest match wins. With page 0 the page is not
     compared at all, which is how open faults are matched. */
  for (int i = 0; i < g_script.n_faults; ++i)
    {
      mfp_fault *f = &g_script.faults[i];
      if (f->kind != kind || (f->fired && !f->always) || !fault_applies (f, d))
        continue;
      if (page > 0 && f->page != page)
        continue;
      /* An always fault is marked as well but keeps matching, because the skip test above needs
         both fired and not always. */
      f->fired = 1;
      return f;
    }
  return NULL;
}

/* ---------------------------------------------------------------- options */

static const char *const default_modes[] = { "Color", "Gray", "Lineart", NULL };
static const char *const default_sources[]
  = { "Automatic", "Flatbed", "ADF Front", "ADF Back", "ADF Duplex", NULL };
/* A word list starts with its entry count: 6 resolutions follow. */
static const SANE_Word default_resolutions[] = { 6, 100, 150, 200, 300, 400, 600 };

static const struct
{
  const char *name;
  int width_mm, height_mm;  /* 0 = no preset */
} paper_sizes[] = {
  { "user_define", 0, 0 },
  { "business_card", 54, 90 },
  { "Check", 80, 170 },
  { "A4", 210, 297 },
  { "A5", 148, 210 },
  { "A6", 105, 148 },
  { "Letter", 215, 280 },
  { "B5", 176, 250 },
  { "B6", 125, 176 },
};
#define N_PAPER_SIZES (sizeof paper_sizes / sizeof paper_sizes[0])
/* The default paper list names every preset of paper_sizes, in the same order. */
static const char *const default_papers[] = { "user_define", "business_card", "Check", "A4", "A5",
                                              "A6", "Letter", "B5", "B6", NULL };

enum frame_state
{
  STATE_IDLE,       /* no frame: never started, or the last start failed */
  STATE_STARTED,    /* sane_start succeeded, nothing read yet */
  /* At least one read has been made in this frame and it has not ended yet. */
  STATE_READING,
  STATE_DONE,       /* end of frame reported */
  STATE_FAILED,     /* a read failed; the status repeats until the next start */
  /* sane_cancel was called; reads report CANCELLED until the next start. */
  STATE_CANCELLED
};

typedef struct mfp_handle
{
  struct mfp_handle *next;
  /* Shared with every other handle open on the same device; the device outlives the handle. */
  mfp_device *dev;

  /* Indexed by internal option number, not by published index. */
  SANE_Option_Descriptor desc[NUM_OPTIONS];
  SANE_Range range[NUM_OPTIONS];
  /* Numeric values, kept in the published type and already constrained. */
  SANE_Word value[NUM_OPTIONS];
  char *text[NUM_OPTIONS];          /* string values, each desc.size bytes */
  /* NULL-terminated arrays of interned strings; the arrays belong to the handle and are freed with
     it. */
  SANE_String_Const *mode_list;
  SANE_String_Const *source_list;
  SANE_String_Const *paper_list;
  SANE_Word *resolution_list;
  int pub[NUM_OPTIONS];             /* published index -> option */
  int n_pub;

  enum frame_state state;
  int flatbed_pages;                /* flatbed pages since the session's last cancel */
  int page_index;                   /* the device's start number of this frame */
  mfp_page page;
  SANE_Parameters params;           /* the frame's real parameters */
  int unknown_lines;                /* report lines = -1 for this frame */
  int scripted;                     /* report `reported` instead of `params` */
  SANE_Parameters reported;         /* the scripted parameters of this frame */
  long long frame_bytes;            /* bytes_per_line * real lines */
  long long end_bytes;              /* where the frame ends (short frames end early) */
  long long fail_at;                /* -1: no scripted read failure */
  int fail_status;
  /* Status that every read repeats once the frame has failed. */
  int failed_status;
  /* Bytes of this frame handed to the caller so far. */
  long long delivered;
  /* One rendered row as RGB, 3 bytes per pixel whatever the mode. */
  unsigned char *row_rgb;
  /* That row converted to the frame's format, bytes_per_line long. */
  unsigned char *row_out;
  /* Row now held in row_out; -1 before the first row is rendered. */
  int row_y;
  /* Next byte of row_out to hand out; equal to bytes_per_line when a new row must be rendered. */
  int row_pos;
  /* Monotonic time of the frame's start, the origin of every delivery deadline. */
  struct timespec started_at;
  /* Speed copied from the script when the frame begins, so a script change during the frame does
     not alter it. */
  int delay_ms_per_page;
  int delay_ms_per_mb;
} mfp_handle;

/* Open handles, newest first; a handle counts as valid only while it is in this list. */
static mfp_handle *g_handles;

static mfp_handle *
find_handle (SANE_Handle h)
{
  /* Compare pointers only: a stale or foreign handle is never dereferenced. */
  for (mfp_handle *s = g_handles; s; s = s->next)
    if ((SANE_Handle) s == h)
      return s;
  return NULL;
}

/* Copies the scripted list, or the fallback when the script gives none, into a new NULL-terminated
   array of interned strings. Only the array belongs to the caller; an empty source gives an array
   holding just NULL. */
static SANE_String_Const *
copy_string_list (char **script_list, const char *const *fallback)
{
  const char *const *src = script_list ? (const char *const *) script_list : fallback;
  size_t n = 0;
  while (src[n])
    ++n;
  SANE_String_Const *list = calloc (n + 1, sizeof (SANE_String_Const));
  if (!list)
    return NULL;
  for (size_t i = 0; i < n; ++i)
    list[i] = mfp_intern (src[i]);
  return list;
}

/* Buffer size a string option needs: the longest entry plus its terminator. The default sources
   give 11, since "ADF Duplex" has 10 characters. */
static SANE_Int
string_list_size (const SANE_String_Const *list)
{
  size_t longest = 0;
  for (size_t i = 0; list[i]; ++i)
    if (strlen (list[i]) > longest)
      longest = strlen (list[i]);
  return (SANE_Int) longest + 1;
}

static int
list_index_exact (const SANE_String_Const *list, const char *s)
{
  for (int i = 0; list && list[i]; ++i)
    if (strcmp (list[i], s) == 0)
      return i;
  return -1;
}

static int
list_index_nocase (const SANE_String_Const *list, const char *s)
{
  for (int i = 0; list && list[i]; ++i)
    if (strcasecmp (list[i], s) == 0)
      return i;
  return -1;
}

/* Constrains a numeric value; returns the value the device keeps. */
static SANE_Word
constrain_word (const SANE_Option_Descriptor *d, SANE_Word v)
{
  if (d->constraint_type == SANE_CONSTRAINT_RANGE)
    {
      const SANE_Range *r = d->constraint.range;
      if (v < r->min)
        v = r->min;
      if (v > r->max)
        v = r->max;
      /* Rounds to the nearest step counted from min, halves rounding up, and falls back one step
         when that lands past max. With min 0, max 100, quant 40 and v 100: steps = (100+20)/40 =
         3, q = 120 > 100, so 80 is kept. */
      if (r->quant > 0)
        {
          long long steps = ((long long) v - r->min + r->quant / 2) / r->quant;
          long long q = r->min + steps * r->quant;
          v = (SANE_Word) (q > r->max ? q - r->quant : q);
        }
    }
  else if (d->constraint_type == SANE_CONSTRAINT_WORD_LIST)
    {
      const SANE_Word *w = d->constraint.word_list;
      SANE_Word best = v;
      /* -1 means no entry has been seen yet, so an empty list leaves v unchanged. */
      long long best_diff = -1;
      /* Entry 0 of a word list is its length. With the default resolutions and v 125, both 100 and
         150 are 25 away, and the tie keeps 100. */
      for (SANE_Word i = 1; i <= w[0]; ++i)
        {
          long long diff = (long long) w[i] - v;
          if (diff < 0)
            diff = -diff;
          /* Nearest entry; of two equally near, the smaller. */
          if (best_diff < 0 || diff < best_diff || (diff == best_diff && w[i] < best))
            {
              best = w[i];
              best_diff = diff;
            }
        }
      v = best;
    }
  return v;
}

/* A numeric option may be published with another type than its own (the
 * script's "type" line): whole dots per inch, fixed-point millimetres.  The
 * handle keeps each value in the published type; the frame and the presets
 * work in the option's own. */
static SANE_Word
own_to_published (int opt, SANE_Word own)
{
  /* published_type holds type+1 so that 0 can mean not scripted; that case gives -1 here, which
     matches neither branch and leaves the value as it is. */
  const int published = g_script.published_type[opt] - 1;
  /* A fixed-point value published as an integer is rounded to the nearest whole unit: SANE_FIX
     (215.9) becomes 216. */
  if (published == SANE_TYPE_INT && mfp_option_is_fixed (opt))
    return (SANE_Word) lround (SANE_UNFIX (own));
  /* An integer published as fixed gains its fraction bits: 200 becomes SANE_FIX (200). */
  if (published == SANE_TYPE_FIXED && !mfp_option_is_fixed (opt))
    return SANE_FIX (own);
  return own;
}

/* The inverse conversion, chosen by the descriptor's type, which init_options set to the published
   type; a rounded value does not regain its fraction. */
static SANE_Word
published_to_own (const mfp_handle *h, int opt)
{
  const SANE_Word v = h->value[opt];
  if (h->desc[opt].type == SANE_TYPE_INT && mfp_option_is_fixed (opt))
    return SANE_FIX (v);
  if (h->desc[opt].type == SANE_TYPE_FIXED && !mfp_option_is_fixed (opt))
    return (SANE_Word) lround (SANE_UNFIX (v));
  return v;
}

/* Bounds are given in the option's own units and published in its type. */
static void
set_range (mfp_handle *h, int opt, SANE_Word lo, SANE_Word hi)
{
  /* A scripted range replaces both bounds passed in, which is why init_options can pass 0, 0 for a
     scripted resolution range. */
  if (g_script.has_range[opt])
    {
      lo = g_script.range_min[opt];
      hi = g_script.range_max[opt];
    }
  h->range[opt].min = own_to_published (opt, lo);
  h->range[opt].max = own_to_published (opt, hi);
  /* Ranges built here have no step, so constrain_word only clamps values against them. */
  h->range[opt].quant = 0;
  h->desc[opt].constraint_type = SANE_CONSTRAINT_RANGE;
  h->desc[opt].constraint.range = &h->range[opt];
}

/* Fills the fields every option shares: each starts as a one-word, software-settable,
   unconstrained value, and callers then widen the size or add a constraint. */
static void
describe (SANE_Option_Descriptor *d, const char *name, const char *title, const char *desc,
          SANE_Value_Type type, SANE_Unit unit)
{
  d->name = name;
  d->title = title;
  d->desc = desc;
  d->type = type;
  d->unit = unit;
  d->size = sizeof (SANE_Word);
  d->cap = SANE_CAP_SOFT_SELECT | SANE_CAP_SOFT_DETECT;
  d->constraint_type = SANE_CONSTRAINT_NONE;
}

/* Builds the handle's option table from the script, stores the defaults through the constraints
   and decides which options are published. Returns -1 when an allocation fails and leaves what was
   allocated in the handle, for free_handle to release. */
static int
init_options (mfp_handle *h)
{
  SANE_Option_Descriptor *d = h->desc;

  describe (&d[OPT_NUM_OPTS], SANE_NAME_NUM_OPTIONS, SANE_TITLE_NUM_OPTIONS,
            SANE_DESC_NUM_OPTIONS, SANE_TYPE_INT, SANE_UNIT_NONE);
  /* The option count can be read but never set, since SOFT_SELECT is dropped. */
  d[OPT_NUM_OPTS].cap = SANE_CAP_SOFT_DETECT;

  describe (&d[OPT_MODE], SANE_NAME_SCAN_MODE, SANE_TITLE_SCAN_MODE, SANE_DESC_SCAN_MODE,
            SANE_TYPE_STRING, SANE_UNIT_NONE);
  h->mode_list = copy_string_list (g_script.mode_list, default_modes);
  if (!h->mode_list)
    return -1;
  d[OPT_MODE].size = string_list_size (h->mode_list);
  d[OPT_MODE].constraint_type = SANE_CONSTRAINT_STRING_LIST;
  d[OPT_MODE].constraint.string_list = h->mode_list;

  describe (&d[OPT_RESOLUTION], SANE_NAME_SCAN_RESOLUTION, SANE_TITLE_SCAN_RESOLUTION,
            SANE_DESC_SCAN_RESOLUTION, SANE_TYPE_INT, SANE_UNIT_DPI);
  /* A scripted resolution range takes the place of the word list, and its bounds come from the
     script. */
  if (g_script.has_range[OPT_RESOLUTION])
    set_range (h, OPT_RESOLUTION, 0, 0);
  else
    {
      const SANE_Word *src = g_script.resolution_list ? g_script.resolution_list : default_resolutions;
      /* Entries are converted to the published type so the constraint and the stored value agree;
         entry 0 stays the count. */
      h->resolution_list = malloc (sizeof (SANE_Word) * (size_t) (src[0] + 1));
      if (!h->resolution_list)
        return -1;
      h->resolution_list[0] = src[0];
      for (SANE_Word i = 1; i <= src[0]; ++i)
        h->resolution_list[i] = own_to_published (OPT_RESOLUTION, src[i]);
      d[OPT_RESOLUTION].constraint_type = SANE_CONSTRAINT_WORD_LIST;
      d[OPT_RESOLUTION].constraint.word_list = h->resolution_list;
    }

  describe (&d[OPT_SOURCE], SANE_NAME_SCAN_SOURCE, SANE_TITLE_SCAN_SOURCE, SANE_DESC_SCAN_SOURCE,
            SANE_TYPE_STRING, SANE_UNIT_NONE);
  h->source_list = copy_string_list (g_script.source_list, default_sources);
  if (!h->source_list)
    return -1;
  d[OPT_SOURCE].size = string_list_size (h->source_list);
  d[OPT_SOURCE].constraint_type = SANE_CONSTRAINT_STRING_LIST;
  d[OPT_SOURCE].constraint.string_list = h->source_list;

  describe (&d[OPT_TL_X], SANE_NAME_SCAN_TL_X, SANE_TITLE_SCAN_TL_X, SANE_DESC_SCAN_TL_X,
            SANE_TYPE_FIXED, SANE_UNIT_MM);
  describe (&d[OPT_TL_Y], SANE_NAME_SCAN_TL_Y, SANE_TITLE_SCAN_TL_Y, SANE_DESC_SCAN_TL_Y,
            SANE_TYPE_FIXED, SANE_UNIT_MM);
  describe (&d[OPT_BR_X], SANE_NAME_SCAN_BR_X, SANE_TITLE_SCAN_BR_X, SANE_DESC_SCAN_BR_X,
            SANE_TYPE_FIXED, SANE_UNIT_MM);
  describe (&d[OPT_BR_Y], SANE_NAME_SCAN_BR_Y, SANE_TITLE_SCAN_BR_Y, SANE_DESC_SCAN_BR_Y,
            SANE_TYPE_FIXED, SANE_UNIT_MM);
  set_range (h, OPT_TL_X, 0, SANE_FIX (215.9));
  set_range (h, OPT_BR_X, 0, SANE_FIX (215.9));
  set_range (h, OPT_TL_Y, 0, SANE_FIX (355.6));
  set_range (h, OPT_BR_Y, 0, SANE_FIX (355.6));

  describe (&d[OPT_BRIGHTNESS], SANE_NAME_BRIGHTNESS, SANE_TITLE_BRIGHTNESS,
            SANE_DESC_BRIGHTNESS, SANE_TYPE_INT, SANE_UNIT_NONE);
  set_range (h, OPT_BRIGHTNESS, -100, 100);
  describe (&d[OPT_CONTRAST], SANE_NAME_CONTRAST, SANE_TITLE_CONTRAST, SANE_DESC_CONTRAST,
            SANE_TYPE_INT, SANE_UNIT_NONE);
  set_range (h, OPT_CONTRAST, -100, 100);
  describe (&d[OPT_COLOR_REGISTER], "color-register", "Colour registration",
            "Align the colour channels of the sensor.", SANE_TYPE_INT, SANE_UNIT_NONE);
  set_range (h, OPT_COLOR_REGISTER, 0, 1);

  describe (&d[OPT_PAPER_SIZE], "paper-size", "Paper size",
            "Scan area by paper size; user_define keeps the area set by tl-x, tl-y, br-x "
            "and br-y.",
            SANE_TYPE_STRING, SANE_UNIT_NONE);
  h->paper_list = copy_string_list (g_script.paper_list, default_papers);
  if (!h->paper_list)
    return -1;
  d[OPT_PAPER_SIZE].size = string_list_size (h->paper_list);
  d[OPT_PAPER_SIZE].constraint_type = SANE_CONSTRAINT_STRING_LIST;
  d[OPT_PAPER_SIZE].constraint.string_list = h->paper_list;

  /* Scripted types are applied after the constraints were built, which own_to_published already
     converted from the same table. Option 0, the option count, is never retyped. */
  for (int opt = 1; opt < NUM_OPTIONS; ++opt)
    if (g_script.published_type[opt])
      d[opt].type = (SANE_Value_Type) (g_script.published_type[opt] - 1);

  /* An unconstrained option loses its list or range, and a string buffer grows to at least 32
     bytes so free text fits. */
  for (int opt = 1; opt < NUM_OPTIONS; ++opt)
    if (g_script.unconstrained[opt])
      {
        d[opt].constraint_type = SANE_CONSTRAINT_NONE;
        if (d[opt].type == SANE_TYPE_STRING && d[opt].size < 32)
          d[opt].size = 32;
      }

  /* Defaults, each passed through its constraint. */
  for (int opt = 1; opt < NUM_OPTIONS; ++opt)
    if (d[opt].type == SANE_TYPE_STRING)
      {
        /* A buffer is allocated for each option whose final type is string, sized to its
           descriptor. */
        h->text[opt] = calloc (1, (size_t) d[opt].size);
        if (!h->text[opt])
          return -1;
      }
  const SANE_String_Const *modes = h->mode_list, *sources = h->source_list;
  /* The preferred default is used when the list holds it, else the list's first entry, else the
     literal when the list is empty. */
  int i = list_index_exact (modes, "Color");
  strcpy (h->text[OPT_MODE], modes[i >= 0 ? i : 0] ? modes[i >= 0 ? i : 0] : "Color");
  i = list_index_exact (sources, "Automatic");
  strcpy (h->text[OPT_SOURCE], sources[i >= 0 ? i : 0] ? sources[i >= 0 ? i : 0] : "Automatic");
  const SANE_String_Const *papers = h->paper_list;
  i = list_index_exact (papers, "A4");
  strcpy (h->text[OPT_PAPER_SIZE], papers[i >= 0 ? i : 0] ? papers[i >= 0 ? i : 0] : "A4");
  /* Numeric defaults are given in own units, converted, then constrained: the default resolution
     list keeps 200, while a scripted range of 300 to 600 would turn it into 300. */
  h->value[OPT_RESOLUTION] = constrain_word (&d[OPT_RESOLUTION], own_to_published (OPT_RESOLUTION, 200));
  h->value[OPT_TL_X] = constrain_word (&d[OPT_TL_X], own_to_published (OPT_TL_X, 0));
  h->value[OPT_TL_Y] = constrain_word (&d[OPT_TL_Y], own_to_published (OPT_TL_Y, 0));
  h->value[OPT_BR_X] = constrain_word (&d[OPT_BR_X], own_to_published (OPT_BR_X, SANE_FIX (210)));
  h->value[OPT_BR_Y] = constrain_word (&d[OPT_BR_Y], own_to_published (OPT_BR_Y, SANE_FIX (297)));
  h->value[OPT_BRIGHTNESS] = constrain_word (&d[OPT_BRIGHTNESS], 0);
  h->value[OPT_CONTRAST] = constrain_word (&d[OPT_CONTRAST], 0);
  h->value[OPT_COLOR_REGISTER] = constrain_word (&d[OPT_COLOR_REGISTER], 0);

  /* Absent options keep their descriptors and values but get no published index. Index 0 is always
     the option count, whose value is the number of published options. */
  h->n_pub = 0;
  for (int opt = 0; opt < NUM_OPTIONS; ++opt)
    if (opt == OPT_NUM_OPTS || !g_script.absent[opt])
      h->pub[h->n_pub++] = opt;
  h->value[OPT_NUM_OPTS] = h->n_pub;
  return 0;
}

/* Whether an option is published for this handle; an absent option's value still shapes the frame. */
static int
has_option (const mfp_handle *h, int opt)
{
  for (int i = 0; i < h->n_pub; ++i)
    if (h->pub[i] == opt)
      return 1;
  return 0;
}

/* Releases every buffer the handle owns; free ignores NULL, so a handle left half-built by
   init_options can be passed. */
static void
free_handle (mfp_handle *h)
{
  for (int opt = 0; opt < NUM_OPTIONS; ++opt)
    free (h->text[opt]);
  free (h->mode_list);
  free (h->source_list);
  free (h->paper_list);
  free (h->resolution_list);
  free (h->row_rgb);
  free (h->row_out);
  free (h);
}

/* Sets one option; the value has been checked for null by the caller. */
static SANE_Status
set_option (mfp_handle *h, int opt, void *val, SANE_Int *info)
{
  const SANE_Option_Descriptor *d = &h->desc[opt];
  const char *name = d->name;

  if (d->type == SANE_TYPE_STRING)
    {
      /* Never read past the declared size: a value without its terminator
       * inside the buffer is too long and refused, not truncated. */
      char *s = val;
      size_t len = strnlen (s, (size_t) d->size);
      if (len >= (size_t) d->size)
        return SANE_STATUS_INVAL;
      const char *stored = s;
      /* A listed value is matched exactly first and then ignoring case, so a list holding two
         spellings keeps the exact one; the stored text is always the list's own spelling. */
      if (d->constraint_type == SANE_CONSTRAINT_STRING_LIST)
        {
          int i = list_index_exact (d->constraint.string_list, s);
          if (i < 0)
            i = list_index_nocase (d->constraint.string_list, s);
          if (i < 0)
            return SANE_STATUS_INVAL;
          stored = d->constraint.string_list[i];
        }
      int inexact = strcmp (stored, s) != 0;
      if (inexact)
        {
          mfp_log ("set %s %s inexact %s", name, s, stored);
          strcpy (s, stored);   /* same length: only the letter case differs */
          *info |= SANE_INFO_INEXACT;
        }
      else
        mfp_log ("set %s %s", name, s);
      strcpy (h->text[opt], stored);

      /* A mode change alters the frame format, so the parameters must be reloaded. */
      if (opt == OPT_MODE)
        *info |= SANE_INFO_RELOAD_PARAMS;
      /* user_define has zero width and keeps the current area. Any other preset resets the area to
         0,0 and the paper's size within the ranges: A4 on the default ranges gives 210 by 297 mm. */
      if (opt == OPT_PAPER_SIZE)
        {
          for (size_t p = 0; p < N_PAPER_SIZES; ++p)
            if (strcmp (paper_sizes[p].name, stored) == 0 && paper_sizes[p].width_mm > 0)
              {
                /* A preset replaces the scan area, limited to the device's ranges. */
                h->value[OPT_TL_X] = constrain_word (&h->desc[OPT_TL_X], own_to_published (OPT_TL_X, 0));
                h->value[OPT_TL_Y] = constrain_word (&h->desc[OPT_TL_Y], own_to_published (OPT_TL_Y, 0));
                h->value[OPT_BR_X] = constrain_word (
                  &h->desc[OPT_BR_X], own_to_published (OPT_BR_X, SANE_FIX (paper_sizes[p].width_mm)));
                h->value[OPT_BR_Y] = constrain_word (
                  &h->desc[OPT_BR_Y], own_to_published (OPT_BR_Y, SANE_FIX (paper_sizes[p].height_mm)));
                *info |= SANE_INFO_RELOAD_OPTIONS | SANE_INFO_RELOAD_PARAMS;
              }
        }
      return SANE_STATUS_GOOD;
    }

  SANE_Word given = *(SANE_Word *) val;
  SANE_Word stored = constrain_word (d, given);
  if (stored != given)
    {
      mfp_log ("set %s %d inexact %d", name, given, stored);
      *(SANE_Word *) val = stored;
      *info |= SANE_INFO_INEXACT;
    }
  else
    mfp_log ("set %s %d", name, given);
  SANE_Word before = h->value[opt];
  h->value[opt] = stored;

  if (opt == OPT_RESOLUTION)
    *info |= SANE_INFO_RELOAD_PARAMS;
  /* A corner that moved changes the frame. Unless the paper is already user_define, the paper
     option switches to it, so the listed preset no longer names an area that differs from the one
     set. */
  if (mfp_option_is_fixed (opt) && stored != before)
    {
      *info |= SANE_INFO_RELOAD_PARAMS;
      /* Only to an entry of the device's own list (a scripted list may lack it). */
      if (has_option (h, OPT_PAPER_SIZE) && list_index_exact (h->paper_list, "user_define") >= 0
          && strcmp (h->text[OPT_PAPER_SIZE], "user_define") != 0)
        {
          strcpy (h->text[OPT_PAPER_SIZE], "user_define");
          *info |= SANE_INFO_RELOAD_OPTIONS;
        }
    }
  return SANE_STATUS_GOOD;
}

/* ---------------------------------------------------------------- frames */

static int
is_lineart_mode (const char *mode)
{
  return strcasecmp (mode, "Lineart") == 0 || strcasecmp (mode, "Halftone") == 0
         || strcasecmp (mode, "Binary") == 0;
}

/* Without a published source option the device always counts as fed by the feeder. */
static int
is_flatbed (const mfp_handle *h)
{
  return has_option (h, OPT_SOURCE) && strcasecmp (h->text[OPT_SOURCE], "Flatbed") == 0;
}

/* Converts the distance between two fixed-point millimetre corners to pixels at dpi, truncating,
   in either corner order. A4 width at 200 dpi gives 210*65536*200*10 / (254*65536) = 1653. The
   result is kept within 1..1000000, so an empty area still gives a one-pixel frame. */
static int
pixels (SANE_Word from, SANE_Word to, SANE_Word dpi)
{
  long long span = (long long) to - from;
  if (span < 0)
    span = -span;
  /* mm * dpi / 25.4, exact in integers: span is mm * 65536. */
  long long n = span * dpi * 10 / (254LL * 65536);
  if (n < 1)
    n = 1;
  if (n > 1000000)
    n = 1000000;
  return (int) n;
}

/* Parameters the current options give. */
static void
compute_params (const mfp_handle *h, SANE_Parameters *p)
{
  /* Values are kept for absent options too (presets still move the area),
   * so the frame follows them either way. */
  const char *mode = h->text[OPT_MODE];
  /* A resolution below 1 is raised to 1 so pixels never scales by zero or a negative. */
  SANE_Word dpi = published_to_own (h, OPT_RESOLUTION);
  if (dpi < 1)
    dpi = 1;
  SANE_Word tlx = published_to_own (h, OPT_TL_X), tly = published_to_own (h, OPT_TL_Y);
  SANE_Word brx = published_to_own (h, OPT_BR_X), bry = published_to_own (h, OPT_BR_Y);

  memset (p, 0, sizeof *p);
  p->last_frame = SANE_TRUE;
  p->pixels_per_line = pixels (tlx, brx, dpi);
  p->lines = pixels (tly, bry, dpi);
  /* Lineart packs 8 pixels per byte, so 1653 pixels need (1653+7)/8 = 207 bytes per line; Color
     needs 3*1653 = 4959 and Gray 1653. */
  if (is_lineart_mode (mode))
    {
      p->format = SANE_FRAME_GRAY;
      p->depth = 1;
      p->bytes_per_line = (p->pixels_per_line + 7) / 8;
    }
  else if (strcasecmp (mode, "Color") == 0)
    {
      p->format = SANE_FRAME_RGB;
      p->depth = 8;
      p->bytes_per_line = 3 * p->pixels_per_line;
    }
  else
    {
      /* Any other mode, scripted names included, is delivered as 8-bit gray. */
      p->format = SANE_FRAME_GRAY;
      p->depth = 8;
      p->bytes_per_line = p->pixels_per_line;
    }
}

/* Logs an unfinished frame's end with the bytes delivered and CANCELLED. Finished or failed frames
   already logged their end, and an idle handle has no frame, so nothing is written for them. */
static void
end_frame_as_cancelled (mfp_handle *h)
{
  if (h->state == STATE_STARTED || h->state == STATE_READING)
    mfp_log ("read %d %lld %d", h->page_index, h->delivered, SANE_STATUS_CANCELLED);
}

/* Caller holds the lock. Cancelling also restarts the flatbed page count, so the next flatbed
   start is page 1 again. */
static void
cancel_locked (mfp_handle *h)
{
  end_frame_as_cancelled (h);
  h->state = STATE_CANCELLED;
  h->flatbed_pages = 0;
  mfp_log ("cancel");
}

/* Fixes the frame's real parameters from the options, allocates the row buffers and applies the
   scripted faults for this start. Caller holds the lock and has set page_index. On NO_MEM the
   handle stays in the state the caller left it in. */
static SANE_Status
begin_frame (mfp_handle *h, int page_number)
{
  compute_params (h, &h->params);
  free (h->row_rgb);
  free (h->row_out);
  /* Sized for the full width: rendering always needs 3 bytes per pixel, whatever the output
     format. */
  h->row_rgb = malloc ((size_t) h->params.pixels_per_line * 3);
  h->row_out = malloc ((size_t) h->params.bytes_per_line);
  if (!h->row_rgb || !h->row_out)
    return SANE_STATUS_NO_MEM;
  h->page.width = h->params.pixels_per_line;
  h->page.height = h->params.lines;
  h->page.number = page_number;
  h->frame_bytes = (long long) h->params.bytes_per_line * h->params.lines;
  h->end_bytes = h->frame_bytes;
  h->fail_at = -1;
  h->unknown_lines = 0;
  h->scripted = 0;
  h->delivered = 0;
  /* row_y -1 and row_pos at the line's end make the first copy render row 0. */
  h->row_y = -1;
  h->row_pos = h->params.bytes_per_line;
  h->delay_ms_per_page = g_script.delay_ms_per_page;
  h->delay_ms_per_mb = g_script.delay_ms_per_mb;
  clock_gettime (CLOCK_MONOTONIC, &h->started_at);

  const mfp_device *d = h->dev;
  mfp_fault *f;
  /* Faults are matched by the device's start number, not by the sheet number. A read fault whose
     status is GOOD is consumed without any effect. */
  if ((f = take_fault (FAULT_READ, d, h->page_index)) != NULL && f->status != SANE_STATUS_GOOD)
    {
      h->fail_at = f->bytes;
      h->fail_status = f->status;
    }
  /* A short frame can only shorten the frame; a byte count at or beyond its size leaves it whole,
     though the fault is still consumed. */
  if ((f = take_fault (FAULT_SHORT_FRAME, d, h->page_index)) != NULL && f->bytes < h->end_bytes)
    h->end_bytes = f->bytes;
  if (take_fault (FAULT_UNKNOWN_LINES, d, h->page_index))
    h->unknown_lines = 1;
  /* Only what the frame is said to be changes; its bytes stay the page the
   * options give, as with a device whose firmware reports nonsense. */
  if ((f = take_fault (FAULT_PARAMS, d, h->page_index)) != NULL)
    {
      h->scripted = 1;
      h->reported = f->params;
    }
  h->state = STATE_STARTED;
  return SANE_STATUS_GOOD;
}

/* Copies n bytes into out, rendering rows one at a time on demand and converting each to the
   frame's format. The rest of a partly sent row carries over to the next call through row_pos.
   Reads never ask past end_bytes, which is at most the frame size, so row_y stays within the page. */
static void
copy_frame_bytes (mfp_handle *h, SANE_Byte *out, int n)
{
  const int bpl = h->params.bytes_per_line;
  while (n > 0)
    {
      if (h->row_pos >= bpl)
        {
          ++h->row_y;
          mfp_render_row_rgb (&h->page, h->row_y, h->row_rgb);
          if (h->params.format == SANE_FRAME_RGB)
            memcpy (h->row_out, h->row_rgb, (size_t) bpl);
          else if (h->params.depth == 1)
            mfp_rgb_to_lineart (h->row_rgb, h->page.width, h->row_out);
          else
            mfp_rgb_to_gray (h->row_rgb, h->page.width, h->row_out);
          h->row_pos = 0;
        }
      int chunk = bpl - h->row_pos;
      if (chunk > n)
        chunk = n;
      memcpy (out, h->row_out + h->row_pos, (size_t) chunk);
      out += chunk;
      n -= chunk;
      h->row_pos += chunk;
      h->delivered += chunk;
    }
}

/* The moment by which the bytes delivered so far would have arrived from a
 * device of the scripted speed. */
static int
delivery_deadline (const mfp_handle *h, struct timespec *deadline)
{
  /* No scripted speed means no wait, reported as 0. */
  if (h->delay_ms_per_page <= 0 && h->delay_ms_per_mb <= 0)
    return 0;
  double ms = 0;
  /* The per-page delay is spread in proportion to the bytes delivered, and the per-megabyte one
     per 1048576 bytes: with 2000 ms per page and half the frame delivered, the deadline is 1000 ms
     after the start. */
  if (h->frame_bytes > 0)
    ms += (double) h->delay_ms_per_page * (double) h->delivered / (double) h->frame_bytes;
  ms += (double) h->delay_ms_per_mb * (double) h->delivered / (1024.0 * 1024.0);
  long long ns = (long long) (ms * 1e6);
  *deadline = h->started_at;
  deadline->tv_sec += (time_t) (ns / 1000000000LL);
  deadline->tv_nsec += (long) (ns % 1000000000LL);
  /* The nanoseconds added may pass one second, so the carry moves into the seconds. */
  if (deadline->tv_nsec >= 1000000000L)
    {
      deadline->tv_sec += 1;
      deadline->tv_nsec -= 1000000000L;
    }
  return 1;
}

/* ---------------------------------------------------------------- SANE API */

MFP_EXPORT SANE_Status
sane_velmora_mfp_init (SANE_Int *version_code, SANE_Auth_Callback authorize)
{
  (void) authorize;
  /* Nothing is loaded here; the script and configuration are read on each listing and each open. */
  if (version_code)
    *version_code = SANE_VERSION_CODE (1, 0, 0);
  return SANE_STATUS_GOOD;
}

/* Closes every open handle, cancelling an active frame first, then frees the devices, listings,
   script and interned strings, so earlier handles and device lists become invalid. The stored
   texts are reset to NULL, so a later listing starts again from nothing. */
MFP_EXPORT void
sane_velmora_mfp_exit (void)
{
  pthread_mutex_lock (&g_lock);
  while (g_handles)
    {
      mfp_handle *h = g_handles;
      g_handles = h->next;
      if (h->state != STATE_IDLE && h->state != STATE_CANCELLED)
        cancel_locked (h);
      mfp_log ("close");
      free_handle (h);
    }
  while (g_devices)
    {
      mfp_device *next = g_devices->next;
      free (g_devices);
      g_devices = next;
    }
  free (g_order);
  g_order = NULL;
  g_n_order = 0;
  free (g_list);
  free (g_list_storage);
  g_list = NULL;
  g_list_storage = NULL;
  mfp_script_free (&g_script);
  free (g_script_text);
  g_script_text = NULL;
  free (g_conf_text);
  g_conf_text = NULL;
  mfp_intern_clear ();
  pthread_mutex_unlock (&g_lock);
}

MFP_EXPORT SANE_Status
sane_velmora_mfp_get_devices (const SANE_Device ***device_list, SANE_Bool local_only)
{
  /* Network devices are listed for local-only requests too: the program
   * asks for local devices only, and a network scanner of this model is
   * driven by this backend directly, not through saned. */
  (void) local_only;
  if (!device_list)
    return SANE_STATUS_INVAL;
  pthread_mutex_lock (&g_lock);
  refresh_locked ();

  /* The previous list is freed here, so a list returned by an earlier call is invalid from now on. */
  free (g_list);
  free (g_list_storage);
  g_list = calloc ((size_t) g_n_order + 1, sizeof (SANE_Device *));
  g_list_storage = calloc ((size_t) g_n_order + 1, sizeof (SANE_Device));
  if (!g_list || !g_list_storage)
    {
      free (g_list);
      free (g_list_storage);
      g_list = NULL;
      g_list_storage = NULL;
      pthread_mutex_unlock (&g_lock);
      return SANE_STATUS_NO_MEM;
    }
  int n = 0;
  for (int i = 0; i < g_n_order; ++i)
    {
      mfp_device *d = g_order[i];
      /* Hidden devices are skipped. With hide_calls 2 a device is missing from the next two
         listings and back in the third; with 0 it stays hidden until a changed script resets it. */
      if (d->hidden)
        {
          if (d->hide_calls > 0 && --d->hide_calls == 0)
            d->hidden = 0;   /* back from the listing after this one */
          continue;
        }
      /* The entries point at the device's interned strings; nothing is copied. */
      g_list_storage[n].name = d->local;
      g_list_storage[n].vendor = mfp_intern (MFP_DEFAULT_VENDOR);
      g_list_storage[n].model = d->model;
      g_list_storage[n].type = mfp_intern (MFP_DEFAULT_TYPE);
      g_list[n] = &g_list_storage[n];
      ++n;
    }
  g_list[n] = NULL;
  *device_list = g_list;
  pthread_mutex_unlock (&g_lock);
  return SANE_STATUS_GOOD;
}

/* Searches only the current listing, so a device dropped by the script or the configuration cannot
   be opened; hidden devices are still found here, and the caller refuses them. */
static mfp_device *
find_listed (const char *local)
{
  for (int i = 0; i < g_n_order; ++i)
    if (strcmp (g_order[i]->local, local) == 0)
      return g_order[i];
  return NULL;
}

MFP_EXPORT SANE_Status
sane_velmora_mfp_open (SANE_String_Const name, SANE_Handle *handle)
{
  if (!handle)
    return SANE_STATUS_INVAL;
  *handle = NULL;
  if (!name)
    name = "";
  pthread_mutex_lock (&g_lock);
  refresh_locked ();

  /* libsane passes the part after "velmora_mfp:"; a program that loads the
   * backend directly may pass the full name. */
  mfp_device *d = find_listed (name);
  if (!d && strncmp (name, MFP_NAME_PREFIX, prefix_len) == 0)
    d = find_listed (name + prefix_len);
  if (!d && !*name && g_n_order > 0)
    d = g_order[0];   /* SANE: an empty name opens the first device */

  SANE_Status status = SANE_STATUS_GOOD;
  mfp_handle *h = NULL;
  /* An unknown or vanished device is refused with INVAL before any open fault is consumed. */
  if (!d || d->hidden)
    status = SANE_STATUS_INVAL;
  else
    {
      /* Open faults ignore pages, and the fault's status, GOOD included, becomes the result of the
         open. */
      mfp_fault *f = take_fault (FAULT_OPEN, d, 0);
      if (f)
        status = (SANE_Status) f->status;
    }
  if (status == SANE_STATUS_GOOD)
    {
      h = calloc (1, sizeof *h);
      if (!h)
        status = SANE_STATUS_NO_MEM;
      else
        {
          h->dev = d;
          h->state = STATE_IDLE;
          if (init_options (h))
            {
              free_handle (h);
              h = NULL;
              status = SANE_STATUS_NO_MEM;
            }
        }
    }

  /* The log always shows a full name, adding the prefix when the caller gave only the local part. */
  if (d)
    mfp_log ("open %s %d", d->full, status);
  else if (strncmp (name, MFP_NAME_PREFIX, prefix_len) == 0)
    mfp_log ("open %s %d", name, status);
  else
    mfp_log ("open " MFP_NAME_PREFIX "%s %d", name, status);

  if (status == SANE_STATUS_GOOD)
    {
      h->next = g_handles;
      g_handles = h;
      *handle = h;
    }
  pthread_mutex_unlock (&g_lock);
  return status;
}

/* An unknown handle is ignored. An active frame is logged as cancelled before the handle is
   unlinked and freed. */
MFP_EXPORT void
sane_velmora_mfp_close (SANE_Handle handle)
{
  pthread_mutex_lock (&g_lock);
  mfp_handle *h = find_handle (handle);
  if (h)
    {
      if (h->state != STATE_IDLE && h->state != STATE_CANCELLED)
        cancel_locked (h);
      mfp_log ("close");
      for (mfp_handle **p = &g_handles; *p; p = &(*p)->next)
        if (*p == h)
          {
            *p = h->next;
            break;
          }
      free_handle (h);
    }
  pthread_mutex_unlock (&g_lock);
}

/* The published index is mapped to the internal option; the pointer stays valid until the handle
   is closed. */
MFP_EXPORT const SANE_Option_Descriptor *
sane_velmora_mfp_get_option_descriptor (SANE_Handle handle, SANE_Int option)
{
  const SANE_Option_Descriptor *result = NULL;
  pthread_mutex_lock (&g_lock);
  mfp_handle *h = find_handle (handle);
  if (h && option >= 0 && option < h->n_pub)
    result = &h->desc[h->pub[option]];
  pthread_mutex_unlock (&g_lock);
  return result;
}

MFP_EXPORT SANE_Status
sane_velmora_mfp_control_option (SANE_Handle handle, SANE_Int option, SANE_Action action,
                                 void *value, SANE_Int *info)
{
  /* Flags are gathered locally and stored after unlocking; the caller's info is zeroed first, so
     every failure leaves it at 0. */
  SANE_Int local_info = 0;
  if (info)
    *info = 0;
  pthread_mutex_lock (&g_lock);
  mfp_handle *h = find_handle (handle);
  SANE_Status status = SANE_STATUS_INVAL;
  if (h && option >= 0 && option < h->n_pub && value)
    {
      /* Only GET_VALUE and SET_VALUE are handled; any other action, and setting an option without
         SOFT_SELECT, ends with INVAL. */
      int opt = h->pub[option];
      const SANE_Option_Descriptor *d = &h->desc[opt];
      if (action == SANE_ACTION_GET_VALUE)
        {
          /* The whole string is copied, so the caller's buffer must hold the descriptor's size. */
          if (d->type == SANE_TYPE_STRING)
            strcpy (value, h->text[opt]);
          else
            *(SANE_Word *) value = h->value[opt];
          status = SANE_STATUS_GOOD;
        }
      else if (action == SANE_ACTION_SET_VALUE && SANE_OPTION_IS_SETTABLE (d->cap))
        status = set_option (h, opt, value, &local_info);
    }
  pthread_mutex_unlock (&g_lock);
  if (info)
    *info = local_info;
  return status;
}

MFP_EXPORT SANE_Status
sane_velmora_mfp_get_parameters (SANE_Handle handle, SANE_Parameters *params)
{
  if (!params)
    return SANE_STATUS_INVAL;
  pthread_mutex_lock (&g_lock);
  mfp_handle *h = find_handle (handle);
  if (!h)
    {
      pthread_mutex_unlock (&g_lock);
      return SANE_STATUS_INVAL;
    }
  /* From start on, the frame's fixed parameters are given, with lines -1 when scripted so;
     scripted parameters replace all of them, that -1 included. */
  if (h->state == STATE_STARTED || h->state == STATE_READING || h->state == STATE_DONE
      || h->state == STATE_FAILED)
    {
      *params = h->params;
      if (h->unknown_lines)
        params->lines = -1;
      if (h->scripted)
        *params = h->reported;
    }
  else
    compute_params (h, params);   /* SANE: an estimate before sane_start */
  /* Logs what the caller receives, the scripted parameters included. */
  mfp_log ("params %d %d %d %d %d", params->format, params->bytes_per_line,
           params->pixels_per_line, params->lines, params->depth);
  pthread_mutex_unlock (&g_lock);
  return SANE_STATUS_GOOD;
}

MFP_EXPORT SANE_Status
sane_velmora_mfp_start (SANE_Handle handle)
{
  pthread_mutex_lock (&g_lock);
  mfp_handle *h = find_handle (handle);
  if (!h)
    {
      pthread_mutex_unlock (&g_lock);
      return SANE_STATUS_INVAL;
    }
  /* A start in the middle of a frame throws the rest of that frame away. */
  end_frame_as_cancelled (h);

  mfp_device *d = h->dev;
  /* Every call counts, successful or not, and this number is the page that faults match: the third
     start on a device is page 3 for the script. */
  int n = ++d->starts;
  h->page_index = n;
  /* Until begin_frame succeeds the handle stays idle, so a read after a failed start returns
     INVAL. */
  h->state = STATE_IDLE;

  SANE_Status status = SANE_STATUS_GOOD;
  mfp_fault *f;
  if (d->hidden || !d->present)
    status = SANE_STATUS_IO_ERROR;   /* unplugged under an open handle */
  else if ((f = take_fault (FAULT_START, d, n)) != NULL)
    status = (SANE_Status) f->status;

  if (status == SANE_STATUS_GOOD)
    {
      int page_number;
      /* Flatbed pages are counted per handle since the last cancel; feeder sheets come from the
         device's shared feeder. With 3 sheets the starts get pages 1, 2 and 3, and the fourth gets
         NO_DOCS and refills the feeder. */
      if (is_flatbed (h))
        page_number = ++h->flatbed_pages;
      else if (d->feeder_left <= 0)
        {
          /* The empty feeder is reported once; the next job finds it full. */
          status = SANE_STATUS_NO_DOCS;
          d->feeder_left = g_script.feeder_pages;
          page_number = 0;
        }
      else
        page_number = g_script.feeder_pages - d->feeder_left-- + 1;
      if (status == SANE_STATUS_GOOD)
        status = begin_frame (h, page_number);
    }

  /* Vanishing takes effect after this start, whatever its result; later starts then fail with
     IO_ERROR and opens are refused. */
  if ((f = take_fault (FAULT_VANISH, d, n)) != NULL)
    {
      d->hidden = 1;
      d->hide_calls = f->count;
    }
  /* A slow start's count is the delay in milliseconds. */
  int slow_ms = 0;
  if ((f = take_fault (FAULT_SLOW_START, d, n)) != NULL)
    slow_ms = f->count;
  mfp_log ("start %d %d", n, status);
  pthread_mutex_unlock (&g_lock);
  /* The start is done and logged; only its return is late, as with a device
   * that takes its time to report. */
  if (slow_ms > 0)
    {
      /* When a signal interrupts the sleep, it resumes with the time remaining. */
      struct timespec ts = { slow_ms / 1000, (long) (slow_ms % 1000) * 1000000L };
      while (nanosleep (&ts, &ts) == -1 && errno == EINTR)
        ;
    }
  return status;
}

/* Hands out frame bytes in order, paced to the scripted speed, and reports the frame's end on a
   later call. Caller must not hold the lock. */
MFP_EXPORT SANE_Status
sane_velmora_mfp_read (SANE_Handle handle, SANE_Byte *data, SANE_Int max_length,
                       SANE_Int *length)
{
  if (length)
    *length = 0;
  /* length is zeroed before any check, so every failure reports zero bytes. */
  if (!length || !data || max_length < 0)
    return SANE_STATUS_INVAL;
  pthread_mutex_lock (&g_lock);
  mfp_handle *h = find_handle (handle);
  SANE_Status status = SANE_STATUS_INVAL;
  struct timespec deadline;
  int must_wait = 0;
  if (!h)
    status = SANE_STATUS_INVAL;
  else if (h->state == STATE_CANCELLED)
    status = SANE_STATUS_CANCELLED;
  else if (h->state == STATE_DONE)
    status = SANE_STATUS_EOF;
  else if (h->state == STATE_FAILED)
    status = (SANE_Status) h->failed_status;
  else if (h->state == STATE_STARTED || h->state == STATE_READING)
    {
      h->state = STATE_READING;
      /* Data stops at the earlier of the frame's end and a scripted failure point. */
      long long limit = h->end_bytes;
      if (h->fail_at >= 0 && h->fail_at < limit)
        limit = h->fail_at;
      /* The end is reported only on the call after the last bytes, never with them; a failure
         point at or below the delivered count takes precedence over EOF. */
      if (h->delivered >= limit)
        {
          if (h->fail_at >= 0 && h->delivered >= h->fail_at)
            {
              h->state = STATE_FAILED;
              h->failed_status = h->fail_status;
              status = (SANE_Status) h->fail_status;
            }
          else
            {
              h->state = STATE_DONE;
              status = SANE_STATUS_EOF;
            }
          mfp_log ("read %d %lld %d", h->page_index, h->delivered, status);
        }
      else
        {
          long long left = limit - h->delivered;
          /* A max_length of 0 returns GOOD with no bytes. */
          int n = left < max_length ? (int) left : max_length;
          copy_frame_bytes (h, data, n);
          *length = n;
          status = SANE_STATUS_GOOD;
          must_wait = delivery_deadline (h, &deadline);
        }
    }
  pthread_mutex_unlock (&g_lock);
  /* The pacing wait runs without the lock and against an absolute deadline, so time the caller
     spends between reads counts toward it. */
  if (must_wait)
    while (clock_nanosleep (CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, NULL) == EINTR)
      ;
  return status;
}

/* Cancels even an idle or finished handle: reads return CANCELLED until the next start. */
MFP_EXPORT void
sane_velmora_mfp_cancel (SANE_Handle handle)
{
  pthread_mutex_lock (&g_lock);
  mfp_handle *h = find_handle (handle);
  if (h)
    cancel_locked (h);
  pthread_mutex_unlock (&g_lock);
}

/* Only blocking I/O is offered; the handle is looked up under the lock but not used afterwards. */
MFP_EXPORT SANE_Status
sane_velmora_mfp_set_io_mode (SANE_Handle handle, SANE_Bool non_blocking)
{
  pthread_mutex_lock (&g_lock);
  mfp_handle *h = find_handle (handle);
  pthread_mutex_unlock (&g_lock);
  if (!h)
    return SANE_STATUS_INVAL;
  return non_blocking ? SANE_STATUS_UNSUPPORTED : SANE_STATUS_GOOD;
}

/* No file descriptor is offered for select, whatever the handle. */
MFP_EXPORT SANE_Status
sane_velmora_mfp_get_select_fd (SANE_Handle handle, SANE_Int *fd)
{
  (void) handle;
  (void) fd;
  return SANE_STATUS_UNSUPPORTED;
}
