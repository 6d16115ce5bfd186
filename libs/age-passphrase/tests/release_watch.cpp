// Kept in a file of its own: the compiler must not see these operators next
// to the allocations they release.
#include "release_watch.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// The block a test is watching. It is cleared once its release is recorded, so only the first
// release of that address counts.
const void* g_watched = nullptr;
std::size_t g_watched_size = 0;
bool g_released = false;
// Holds the recorded bytes. watch_release caps g_watched_size at this array's 4096 bytes, so the
// memcpy in record_if_watched stays inside it.
std::array<unsigned char, 4096> g_contents{};

// Called before std::free, so the copy holds the block's bytes as they were at release, before the
// memory is handed back.
void record_if_watched(void* p) noexcept {
  if (p != nullptr && p == g_watched) {
    std::memcpy(g_contents.data(), p, g_watched_size);
    g_released = true;
    g_watched = nullptr;
  }
}

}  // namespace

void* operator new(std::size_t size) {
  // malloc(0) may return null, which would read as failure here. Asking for one byte means a
  // zero-size request never throws bad_alloc.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

void* operator new[](std::size_t size) {
  return ::operator new(size);
}

void operator delete(void* p) noexcept {
  record_if_watched(p);
  std::free(p);
}

// The sized and array forms all pass through the plain delete, so a release of any form is checked
// against the watched block.
void operator delete(void* p, std::size_t) noexcept {
  ::operator delete(p);
}
void operator delete[](void* p) noexcept {
  ::operator delete(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  ::operator delete(p);
}

namespace meterlo::age::testing {

// A new watch replaces the previous one and resets g_released.
void watch_release(const void* block, std::size_t size) {
  g_watched = block;
  g_watched_size = std::min(size, g_contents.size());
  g_released = false;
}

// False when the watched block has not been released since watch_release, whatever its bytes were.
bool released_as(unsigned char value) {
  return g_released && std::all_of(g_contents.begin(), g_contents.begin() + static_cast<std::ptrdiff_t>(g_watched_size),
                                   [value](unsigned char c) { return c == value; });
}

}  // namespace meterlo::age::testing
