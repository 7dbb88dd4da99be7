/* Shared declarations of the simulated scanner backend velmora_mfp.
 *
 * The backend is split the way a real one would be: the SANE entry points with
 * the option table and the frame state machine (velmora_mfp.c), the fault and
 * device script together with the configuration file (mfp_script.c), the page
 * content (mfp_page.c) and the event log (mfp_log.c).  Nothing here is
 * exported from the shared library. */
#ifndef VELMORA_MFP_INTERNAL_H
#define VELMORA_MFP_INTERNAL_H

#include <sane/sane.h>
#include <stddef.h>

#define MFP_BACKEND_NAME "velmora_mfp"
#define MFP_NAME_PREFIX "velmora_mfp:"
#define MFP_DEFAULT_VENDOR "Velmora"
#define MFP_DEFAULT_MODEL "VM-4000"
#define MFP_DEFAULT_TYPE "sheetfed scanner"
#define MFP_DEFAULT_FEEDER_PAGES 3

/* The backend's own status for "paper length" (not a SANE status). */
#define MFP_STATUS_PAPER_LENGTH 100

/* Option indexes of the full option set, in descriptor order.  A script can
 * drop options ("no-option"); the published indexes are then renumbered. */
enum mfp_option
{
  OPT_NUM_OPTS = 0,
  OPT_MODE,
  OPT_RESOLUTION,
  OPT_SOURCE,
  OPT_TL_X,
  OPT_TL_Y,
  OPT_BR_X,
  OPT_BR_Y,
  OPT_BRIGHTNESS,
  OPT_CONTRAST,
  OPT_COLOR_REGISTER,
  OPT_PAPER_SIZE,
  NUM_OPTIONS
};

/* Name of an option of the full set, or -1 for a name the backend lacks. */
int mfp_option_by_name (const char *name);
const char *mfp_option_name (int opt);
/* True for the fixed-point millimetre options. */
int mfp_option_is_fixed (int opt);
int mfp_option_is_string (int opt);

/* ---- strings that must outlive every device list handed out ---- */

/* Returns a copy of s that stays valid until mfp_intern_clear (sane_exit):
 * libsane's dll layer keeps pointers to our vendor and model texts. */
const char *mfp_intern (const char *s);
void mfp_intern_clear (void);

/* ---- script ---- */

enum mfp_fault_kind
{
  FAULT_OPEN,
  FAULT_START,
  FAULT_READ,
  FAULT_SHORT_FRAME,
  FAULT_UNKNOWN_LINES,
  FAULT_VANISH,
  FAULT_SLOW_START,
  FAULT_PARAMS
};

typedef struct
{
  enum mfp_fault_kind kind;
  char *device;      /* full device name the line is limited to, or NULL */
  int page;          /* start number; for FAULT_VANISH the AFTER-START */
  long long bytes;   /* FAULT_READ: byte offset; FAULT_SHORT_FRAME: frame length */
  int status;        /* FAULT_OPEN, FAULT_START, FAULT_READ */
  int always;        /* FAULT_OPEN: fires on every call */
  int count;         /* FAULT_VANISH: listings to stay away, 0 = for ever;
                        FAULT_SLOW_START: milliseconds */
  SANE_Parameters params;  /* FAULT_PARAMS: what sane_get_parameters reports */
  int fired;
} mfp_fault;

typedef struct
{
  int index;
  char *name;   /* full name as the program sees it, "velmora_mfp:..." */
  char *model;  /* NULL keeps the default model */
} mfp_device_override;

typedef struct
{
  int local_devices;
  mfp_device_override *overrides;
  int n_overrides;
  int feeder_pages;
  int delay_ms_per_page;
  int delay_ms_per_mb;

  /* Option profile; NULL lists keep the defaults. */
  char **mode_list;        /* NULL-terminated */
  char **source_list;      /* NULL-terminated */
  char **paper_list;       /* NULL-terminated */
  SANE_Word *resolution_list;  /* SANE word list: [0] = count */
  int has_range[NUM_OPTIONS];
  SANE_Word range_min[NUM_OPTIONS];  /* raw SANE words (fixed for mm) */
  SANE_Word range_max[NUM_OPTIONS];
  int absent[NUM_OPTIONS];
  int unconstrained[NUM_OPTIONS];
  /* The type a numeric option is published with: 0 its own (whole dpi,
   * fixed-point millimetres), else SANE_TYPE_INT or SANE_TYPE_FIXED + 1. */
  int published_type[NUM_OPTIONS];

  mfp_fault *faults;
  int n_faults;
} mfp_script;

/* Parses a script text; unknown or malformed lines are reported on stderr
 * and skipped so that one typo does not silently change every other line. */
void mfp_script_parse (mfp_script *script, const char *text);
void mfp_script_free (mfp_script *script);

/* Parses a status: a decimal number or a SANE name such as
 * "SANE_STATUS_JAMMED" (also without the prefix).  Returns 0 on success. */
int mfp_parse_status (const char *text, int *status);

/* Network addresses from the text of velmora_mfp.conf: each
 * "tcp A.B.C.D PORT" line with a valid IPv4 address, without repeats.
 * Returns a NULL-terminated array the caller frees with mfp_free_list. */
char **mfp_conf_addresses (const char *conf_text);
void mfp_free_list (char **list);

/* Whole-file reads.  NULL when the file cannot be read. */
char *mfp_read_file (const char *path);
/* Text of velmora_mfp.conf from the SANE configuration folders, or NULL. */
char *mfp_read_conf (void);

/* ---- page content ---- */

typedef struct
{
  int width;        /* pixels per line */
  int height;       /* real lines of the page */
  int number;       /* page number drawn on the page */
} mfp_page;

/* Renders row y of the page as 8-bit RGB into rgb (3 * width bytes). */
void mfp_render_row_rgb (const mfp_page *page, int y, unsigned char *rgb);
/* Converts one RGB row to the frame's row: depth 8 grey (luminance) or
 * depth 1 line-art (1 = black, first pixel in the most significant bit,
 * padding bits 0). */
void mfp_rgb_to_gray (const unsigned char *rgb, int width, unsigned char *out);
void mfp_rgb_to_lineart (const unsigned char *rgb, int width, unsigned char *out);

/* ---- log ---- */

/* Appends one line (a newline is added) to the file named by
 * VELMORA_MFP_LOG, with a single write so that lines never interleave. */
void mfp_log (const char *fmt, ...) __attribute__ ((format (printf, 1, 2)));

#endif
