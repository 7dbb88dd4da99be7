/*
 * Defines the globals that the GUI and the scan workers share. These are the device list, the
 * chosen model, the current frame's parameters and buffer, the save folder and file-type index,
 * atomic flags for cancel, reopen and a busy job, and the semaphores, mutexes and wait conditions
 * they synchronise on.
 */
#include "scanstate.h"

QString current_model;
const SANE_Device **device_list = nullptr;

SANE_Parameters params = {};
unsigned char *data = nullptr;
int totalsize = 0;
std::atomic<bool> firstImage{false};
QString page_save_error;

std::atomic<bool> cancel_scan{false};
std::atomic<bool> reopendev{false};
std::atomic<bool> scan_job_busy{false};

int index_pdf_ofd = 0;
QString m_file_path;

sem_t mutex_save;
sem_t mutex_scan;

QWaitCondition &scan_mutex_wait = *new QWaitCondition;
QMutex scan_mutex;
QWaitCondition &saveas_mutex_wait = *new QWaitCondition;
QMutex mutex_saveas;

const unsigned buffer_size = 30720;
