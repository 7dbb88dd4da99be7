#include "fanout.h"

#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <exception>

void runTogether(const std::vector<std::function<void()>> &tasks)
{
    if (tasks.empty())
        return;
    std::vector<QFuture<void>> others;
    others.reserve(tasks.size() - 1);
    try {
        for (size_t i = 1; i < tasks.size(); ++i)
            others.push_back(QtConcurrent::run(tasks[i]));
    } catch (...) {
        // Queuing a task allocates (the task's copy, the runnable, the pool's
        // queue or a new thread): memory running out there must not leave
        // the tasks already queued running on the caller's data after it has
        // gone. They finish first; what they throw gives way to the failure.
        for (QFuture<void> &f : others) {
            try {
                f.waitForFinished();
            } catch (...) {
            }
        }
        throw;
    }
    std::exception_ptr failure;
    try {
        tasks.front()();
    } catch (...) {
        failure = std::current_exception();
    }
    // Waiting takes a task back from the pool's queue when no thread has
    // started it yet: the caller then runs it itself.
    for (QFuture<void> &f : others) {
        try {
            f.waitForFinished();
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
    }
    if (failure)
        std::rethrow_exception(failure);
}

void inBands(int rows, int bands, const std::function<void(int first, int end)> &fill)
{
    if (rows <= 0)
        return;
    bands = std::clamp(bands, 1, rows);
    auto first = [rows, bands](int k) { return static_cast<int>(qint64(rows) * k / bands); };
    std::vector<std::function<void()>> tasks;
    tasks.reserve(size_t(bands));
    for (int k = 0; k < bands; ++k)
        tasks.emplace_back([&fill, from = first(k), to = first(k + 1)] { fill(from, to); });
    runTogether(tasks);
}
