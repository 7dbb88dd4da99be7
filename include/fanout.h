#ifndef FANOUT_H
#define FANOUT_H

// Work that one call spreads over a few threads and waits for: a pass over a
// page of many megabytes, or two independent steps (reading two pages, writing
// a file while the picture is made). The calling thread does its share; the
// other shares go to the program's shared thread pool.

#include <functional>
#include <vector>

// Runs every task and returns when all are done: the first on the calling
// thread, the others on the shared pool. A task that no pool thread has taken
// by the time the caller waits for it runs on the caller, so a busy pool, or a
// caller that is a pool thread itself, never leaves the call waiting on a
// queue. Tasks must not throw; should one do so all the others still finish
// before its exception leaves. Should queuing a task fail (std::bad_alloc),
// neither it, the first task nor those after it run: the tasks already queued
// finish before the exception leaves.
void runTogether(const std::vector<std::function<void()>> &tasks);

// fill(first, end) over the rows 0..rows-1 cut into `bands` bands of nearly
// equal height (at most one per row), run as runTogether runs them.
void inBands(int rows, int bands, const std::function<void(int first, int end)> &fill);

#endif // FANOUT_H
