#ifndef REPLACEDNEW_H
#define REPLACEDNEW_H

// Replaces the program's global operator new and delete, so that a test can
// make chosen allocations fail as memory running out does (std::bad_alloc, or
// null from the nothrow forms). Every allocation goes through
// testAllocate(size), which the including test defines: null fails it.
// Include this in exactly one file of a test program: replacement operators
// cannot be inline. ASan's own interceptors stay below ours, so they still
// check every block.

#include <cstdlib>
#include <new>

void *testAllocate(std::size_t size);

void *operator new(std::size_t size)
{
    if (void *p = testAllocate(size))
        return p;
    throw std::bad_alloc();
}
void *operator new[](std::size_t size)
{
    return operator new(size);
}
void *operator new(std::size_t size, const std::nothrow_t &) noexcept
{
    return testAllocate(size);
}
void *operator new[](std::size_t size, const std::nothrow_t &) noexcept
{
    return testAllocate(size);
}
void operator delete(void *p) noexcept
{
    std::free(p);
}
void operator delete[](void *p) noexcept
{
    std::free(p);
}
void operator delete(void *p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete[](void *p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete(void *p, const std::nothrow_t &) noexcept
{
    std::free(p);
}
void operator delete[](void *p, const std::nothrow_t &) noexcept
{
    std::free(p);
}

#endif // REPLACEDNEW_H
