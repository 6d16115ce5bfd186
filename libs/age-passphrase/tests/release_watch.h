// This test program replaces the global new and delete operators so that a
// test can look at one heap block at the moment it is released.
#pragma once

#include <cstddef>

namespace meterlo::age::testing {

// Watches the block at `block`: when it is released, its first `size`
// bytes (at most 4096) are recorded just before the memory goes back.
void watch_release(const void* block, std::size_t size);

// True when the watched block was released and every recorded byte was `value`.
bool released_as(unsigned char value);

}  // namespace meterlo::age::testing
