#ifndef ORDEREDPOOL_H
#define ORDEREDPOOL_H

// Pages prepared (decoded, converted, compressed) by a pool of threads ahead
// of the one thread that writes them into a document in page order: the
// multi-page TIFF and the PDF both write through one.
//
// Memory is bounded by bytes, not by threads. A worker starts the next page
// only while the pages started and not yet taken hold less than a budget
// (a page counts with its estimate while it is prepared, with what it holds
// once it is done) and stand at most `window` pages ahead of the writer. So
// the pages in memory at once do not grow with the document's length or with
// the machine's cores. Pages are let in in page order, and the page the
// writer waits for is always let in: a page larger than the whole budget is
// prepared alone, and the writer never waits on a page kept out by later ones.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

// The budget of the document writers: seven colour A4 pages at 300 dpi being
// decoded and compressed at once (each counted at its compression's worst),
// or two at 600 dpi.
constexpr size_t kPreparedPagesBudget = size_t(512) << 20;

template <class Page>
class OrderedPool
{
public:
    struct Work {
        // The bytes page i may hold while it is prepared (read from its
        // header, on a worker's thread).
        std::function<size_t(int index)> estimate;
        // Prepares page i; polls `stop` where it can. Must not throw: a page
        // that fails says so in its own value.
        std::function<Page(int index, const std::atomic<bool> &stop)> prepare;
        // The bytes a prepared page holds until it is taken.
        std::function<size_t(const Page &)> held;
    };

    // `workers` threads (none: take() prepares each page itself) for pages
    // 0 .. count - 1.
    OrderedPool(int count, int workers, size_t budget, int window, Work work)
        : m_work(std::move(work)), m_slots(size_t(std::max(count, 0))), m_budget(budget),
          m_window(std::max(window, 1))
    {
        for (int k = 0; k < workers && k < count; ++k) {
            try {
                m_threads.emplace_back([this]() { run(); });
            } catch (const std::system_error &) {
                break; // fewer workers; without any, take() prepares each page itself
            }
        }
    }

    // The workers stop within the page each is on.
    ~OrderedPool()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_changed.notify_all();
        for (std::thread &t : m_threads)
            t.join();
    }

    OrderedPool(const OrderedPool &) = delete;
    OrderedPool &operator=(const OrderedPool &) = delete;

    // Page `index`; pages before it that were not taken are given up. False
    // when `cancelled` said so while the page was waited for.
    bool take(int index, const std::function<bool()> &cancelled, Page *out)
    {
        if (m_threads.empty()) {
            *out = prepareSafely(index);
            return true;
        }
        std::unique_lock<std::mutex> lock(m_mutex);
        giveUpBefore(index);
        m_changed.notify_all();
        while (!m_slots[size_t(index)].ready) {
            if (cancelled && cancelled())
                return false;
            m_ready.wait_for(lock, std::chrono::milliseconds(50));
        }
        Slot &slot = m_slots[size_t(index)];
        *out = std::move(slot.page);
        slot.page = Page();
        m_held -= slot.bytes;
        slot.bytes = 0;
        m_taken = index + 1;
        lock.unlock();
        m_changed.notify_all();
        return true;
    }

    // The most bytes the pages in flight held at once, by their estimates and
    // what they held (for the tests and benchmarks).
    size_t peakHeld() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_peak;
    }

private:
    struct Slot {
        bool ready = false;
        size_t bytes = 0;   // counted in m_held: the estimate, then what it holds
        Page page;
    };

    Page prepareSafely(int index)
    {
        try {
            return m_work.prepare(index, m_stop);
        } catch (...) {
            return Page();
        }
    }

    size_t estimateSafely(int index)
    {
        try {
            return m_work.estimate ? m_work.estimate(index) : 0;
        } catch (...) {
            return 0;
        }
    }

    // Under m_mutex.
    void giveUpBefore(int index)
    {
        for (int k = m_taken; k < index && k < int(m_slots.size()); ++k) {
            Slot &slot = m_slots[size_t(k)];
            if (slot.ready) {
                m_held -= slot.bytes;
                slot.bytes = 0;
                slot.page = Page();
            }
        }
        m_taken = std::max(m_taken, index);
    }

    void run()
    {
        const int count = int(m_slots.size());
        for (;;) {
            int index = 0;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_changed.wait(lock, [&]() { return m_stop || m_next >= count || m_next < m_taken + m_window; });
                if (m_stop || m_next >= count)
                    return;
                index = m_next++;
            }
            const size_t estimate = estimateSafely(index);
            {
                // In page order, within the budget; the page the writer
                // waits for goes in whatever it costs.
                std::unique_lock<std::mutex> lock(m_mutex);
                m_changed.wait(lock, [&]() {
                    return m_stop
                        || (m_admitted == index && (index <= m_taken || m_held + estimate <= m_budget));
                });
                if (m_stop)
                    return;
                ++m_admitted;
                if (index < m_taken) {
                    // Given up before it was started.
                    m_slots[size_t(index)].ready = true;
                    lock.unlock();
                    m_changed.notify_all();
                    continue;
                }
                m_slots[size_t(index)].bytes = estimate;
                m_held += estimate;
                m_peak = std::max(m_peak, m_held);
            }
            m_changed.notify_all();
            Page page = prepareSafely(index);
            const size_t holds = m_work.held ? m_work.held(page) : 0;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                Slot &slot = m_slots[size_t(index)];
                m_held -= slot.bytes;
                if (index < m_taken) {
                    // Given up while it was prepared.
                    slot.bytes = 0;
                } else {
                    slot.bytes = holds;
                    slot.page = std::move(page);
                    m_held += holds;
                    m_peak = std::max(m_peak, m_held);
                }
                slot.ready = true;
            }
            m_ready.notify_all();
            m_changed.notify_all();
        }
    }

    Work m_work;
    std::vector<Slot> m_slots;
    const size_t m_budget;
    const int m_window;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;   // a page was let in or taken, or the workers must stop
    std::condition_variable m_ready;     // a page is ready
    std::atomic<bool> m_stop{ false };
    int m_next = 0;       // the next page a worker claims
    int m_admitted = 0;   // the next page to be let in
    int m_taken = 0;      // pages the writer has taken (or given up)
    size_t m_held = 0;
    size_t m_peak = 0;
    std::vector<std::thread> m_threads;
};

#endif // ORDEREDPOOL_H
