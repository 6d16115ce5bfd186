// Storage for secrets that is overwritten before it goes back to the heap:
// decrypted backup payloads and backup passwords.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace meterlo::age {

// Overwrites `size` bytes at `data` in a way the compiler cannot drop.
void secure_wipe(void* data, std::size_t size) noexcept;

// An allocator that wipes every block (its whole capacity) before freeing it,
// so a container's old buffers are wiped as it grows, and the last one when
// it is destroyed.
template <class T>
struct CleansingAllocator {
  using value_type = T;

  CleansingAllocator() noexcept = default;
  template <class U>
  CleansingAllocator(const CleansingAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
  void deallocate(T* p, std::size_t n) noexcept {
    secure_wipe(p, n * sizeof(T));
    std::allocator<T>{}.deallocate(p, n);
  }

  template <class U>
  friend bool operator==(const CleansingAllocator&, const CleansingAllocator<U>&) noexcept {
    return true;
  }
};

// Bytes that hold a secret (a decrypted payload).
using SecureBytes = std::vector<unsigned char, CleansingAllocator<unsigned char>>;

// A passphrase or password. Its bytes live only in wiped storage: unlike
// std::string there is no small-string buffer inside the object that would
// escape the wipe. Any thread may use its own instances.
class SecretString {
 public:
  SecretString() = default;
  // Copies `text`; the caller stays responsible for the storage of `text`.
  explicit SecretString(std::string_view text) : bytes_(text.begin(), text.end()) {}

  // Copies `text` and then wipes it and leaves it empty. Buffers that `text`
  // dropped earlier while growing are beyond reach.
  static SecretString take(std::string& text);

  std::string_view view() const { return {bytes_.data(), bytes_.size()}; }
  const char* data() const { return bytes_.data(); }
  std::size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }

 private:
  std::vector<char, CleansingAllocator<char>> bytes_;
};

}  // namespace meterlo::age
