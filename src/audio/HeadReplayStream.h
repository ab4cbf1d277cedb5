// A stream that gives back the bytes already taken from its source (the head
// that was looked at to tell what the source holds) and then goes on with the
// rest of the source. A pipe or standard input cannot be read twice, so the
// component that reads it gets this stream and sees it from its first byte.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "runtime/Streams.h"

class THeadReplayStream : public TStream {
  public:
    THeadReplayStream(std::vector<std::uint8_t> head, std::unique_ptr<TStream> rest);

    // Fills the request from the head and then from the rest, so that a read
    // comes back short only where the source ends.
    std::int32_t Read(void* buffer, std::int32_t count) override;
    // Read only.
    std::int32_t Write(const void* buffer, std::int32_t count) override;
    // Forward only, like the source it replays: -1, so that readers take it
    // as a stream that cannot be positioned.
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;

  private:
    std::vector<std::uint8_t> head_;
    std::size_t replayed_ = 0;  // head bytes given back so far
    std::unique_ptr<TStream> rest_;
};
