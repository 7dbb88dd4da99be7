/* The backend's event log: one line per open, close, option set, start,
 * parameters, frame end and cancel, so tests can see what a program asked of
 * the device. */
#include "mfp_internal.h"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

void
mfp_log (const char *fmt, ...)
{
  const char *path = getenv ("VELMORA_MFP_LOG");
  if (!path || !*path)
    return;

  va_list ap;
  va_start (ap, fmt);
  int len = vsnprintf (NULL, 0, fmt, ap);
  va_end (ap);
  if (len < 0)
    return;

  char *line = malloc ((size_t) len + 2);
  if (!line)
    return;
  va_start (ap, fmt);
  vsnprintf (line, (size_t) len + 1, fmt, ap);
  va_end (ap);
  line[len] = '\n';
  line[len + 1] = '\0';

  /* O_APPEND with one write keeps each line whole even when a test process
   * and the program append at the same time. */
  int fd = open (path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd >= 0)
    {
      size_t done = 0, total = (size_t) len + 1;
      while (done < total)
        {
          ssize_t n = write (fd, line + done, total - done);
          if (n < 0 && errno == EINTR)
            continue;
          if (n <= 0)
            break;
          done += (size_t) n;
        }
      close (fd);
    }
  free (line);
}
