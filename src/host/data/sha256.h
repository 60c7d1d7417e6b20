// SHA-256, for comparing contents with a machine that has no other hash of
// ours: its `sha256sum` and this give the same digest for the same bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace host {

class Sha256 {
  public:
    using Digest = std::array<std::uint8_t, 32>;

    Sha256() { reset(); }
    void reset();
    void update(const void* data, std::size_t n);
    // The digest of everything given since the last reset; the state is
    // then spent until reset.
    Digest digest();

    // 64 lower-case hex digits, as sha256sum prints them.
    static std::string hex(const Digest& d);
    static std::string hex_of(const void* data, std::size_t n);

  private:
    void block(const std::uint8_t* p);

    std::array<std::uint32_t, 8> h_{};
    std::array<std::uint8_t, 64> pending_{};
    std::size_t used_ = 0;
    std::uint64_t length_ = 0;  // bytes given
};

}  // namespace host
