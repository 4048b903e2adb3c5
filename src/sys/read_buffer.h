// A growable byte buffer that small-file and link reads fill again and again, so a walk over
// thousands of /proc entries allocates once instead of once per file.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>

namespace larkspire::sys {

class ReadBuffer {
 public:
  explicit ReadBuffer(std::size_t initial_capacity = 4096)
      : data_(std::make_unique<char[]>(initial_capacity)), capacity_(initial_capacity) {}

  [[nodiscard]] char* data() { return data_.get(); }
  [[nodiscard]] std::size_t capacity() const { return capacity_; }

  // Grows to at least `wanted` bytes, keeping the first `keep` bytes.
  void reserve(std::size_t wanted, std::size_t keep) {
    if (wanted <= capacity_) return;
    std::size_t next = capacity_ > 0 ? capacity_ * 2 : 64;
    while (next < wanted) next *= 2;
    auto bigger = std::make_unique<char[]>(next);
    std::memcpy(bigger.get(), data_.get(), keep);
    data_ = std::move(bigger);
    capacity_ = next;
  }

 private:
  std::unique_ptr<char[]> data_;
  std::size_t capacity_;
};

}  // namespace larkspire::sys
