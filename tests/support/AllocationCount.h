#pragma once
// Counts every heap allocation of the program that includes this header, for tests and benchmarks
// that check a steady state allocates nothing. It replaces the global operator new and delete, so
// exactly one source file of a program may include it.
#include <atomic>
#include <cstdlib>
#include <new>

namespace talven::test {
inline std::atomic<long> g_allocationCount{0};
inline long allocationCount() { return g_allocationCount.load(std::memory_order_relaxed); }
} // namespace talven::test

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    talven::test::g_allocationCount.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
// The standard library asks for temporary buffers without exceptions (std::stable_sort) and frees
// them with the plain delete below: left to the runtime, these would come from another allocator
// than the one that frees them, which AddressSanitizer reports as a mismatch.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    talven::test::g_allocationCount.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
#pragma GCC diagnostic pop
