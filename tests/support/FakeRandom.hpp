#pragma once
// FakeRandom is a RandomSource that gives 00 01 02 ... and then goes on
// counting, so ids drawn from it are predictable and never repeat within
// 256 bytes. It can also replay a fixed script of bytes first.
#include <cstdint>
#include <deque>
#include <span>

#include "crypto/Random.hpp"

namespace vellacort::service {

class FakeRandom : public crypto::RandomSource {
 public:
  void fill(std::span<std::uint8_t> out) override {
    for (auto& byte : out) {
      if (!script_.empty()) {
        byte = script_.front();
        script_.pop_front();
      } else {
        byte = next_++;
      }
    }
  }
  // replay makes the next draws give `bytes` first.
  void replay(std::initializer_list<std::uint8_t> bytes) { script_.insert(script_.end(), bytes); }

 private:
  std::uint8_t next_ = 0;
  std::deque<std::uint8_t> script_;
};

}  // namespace vellacort::service
