// A read-only view of a chunk body for the WAV readers. Fields that lie
// beyond the body's end read as 0: a short body never exposes bytes that do
// not belong to it, and no offset taken from a file can reach past it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

class TBodyCursor {
  public:
    explicit TBodyCursor(std::span<const std::uint8_t> body) : body_(body) {}

    std::uint8_t Byte(std::size_t offset) const {
        return offset < body_.size() ? body_[offset] : std::uint8_t{0};
    }
    std::uint16_t U16(std::size_t offset) const {
        return static_cast<std::uint16_t>(Byte(offset) | (Byte(offset + 1) << 8));
    }
    std::uint32_t U32(std::size_t offset) const {
        return static_cast<std::uint32_t>(U16(offset)) |
               (static_cast<std::uint32_t>(U16(offset + 2)) << 16);
    }
    std::uint64_t U64(std::size_t offset) const {
        return std::uint64_t{U32(offset)} | (std::uint64_t{U32(offset + 4)} << 32);
    }
    std::size_t size() const { return body_.size(); }
    std::span<const std::uint8_t> bytes() const { return body_; }

  private:
    std::span<const std::uint8_t> body_;
};
