/*
 * Serves reads from the saved head until it is used up, then from the source, looping there
 * because one read may return less than asked.
 */
#include "audio/HeadReplayStream.h"

#include <algorithm>
#include <span>

THeadReplayStream::THeadReplayStream(std::vector<std::uint8_t> head, std::unique_ptr<TStream> rest)
    : head_(std::move(head)), rest_(std::move(rest)) {}

std::int32_t THeadReplayStream::Read(void* buffer, std::int32_t count) {
    if (count <= 0)
        return 0;
    const std::span<std::uint8_t> target(static_cast<std::uint8_t*>(buffer),
                                         static_cast<std::size_t>(count));
    // With a 10-byte head, 8 bytes already replayed and 5 wanted, 2 come from the head and 3 from
    // the source.
    const std::size_t fromHead = std::min(target.size(), head_.size() - replayed_);
    std::copy_n(head_.begin() + static_cast<std::ptrdiff_t>(replayed_), fromHead, target.begin());
    replayed_ += fromHead;
    if (replayed_ == head_.size()) {
        head_ = {};  // given back whole: the memory goes
        // Must be reset along with the head: the unsigned head_.size() - replayed_ would otherwise
        // wrap on the next read.
        replayed_ = 0;
    }
    std::size_t done = fromHead;
    while (done < target.size()) {
        const auto want = static_cast<std::int32_t>(target.size() - done);
        const std::int32_t got = rest_->Read(target.data() + done, want);
        if (got <= 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    return static_cast<std::int32_t>(done);
}

std::int32_t THeadReplayStream::Write(const void*, std::int32_t) {
    return 0;
}

std::int64_t THeadReplayStream::Seek(std::int64_t, TSeekOrigin) {
    return -1;
}
