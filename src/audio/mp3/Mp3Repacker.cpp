#include "audio/mp3/Mp3Repacker.h"

#include <algorithm>
#include <string>

#include "audio/mp3/Mp3Frames.h"
#include "runtime/Exception.h"

namespace {

constexpr std::uint32_t kVersion1 = 3;
constexpr std::uint32_t kBitRateShift = 12;
constexpr std::uint32_t kBitRateMask = 15u << kBitRateShift;
constexpr std::uint32_t kPaddingBit = 1u << 9;
constexpr std::uint32_t kLowestBitRateIndex = 1;
constexpr std::uint32_t kHighestBitRateIndex = 14;
constexpr std::size_t kCrcBytes = 2;
// The largest backward pointer the side information can express: 9 bits in MPEG-1, 8 bits in
// MPEG-2 and 2.5. It caps how much of the reservoir a frame can reach.
constexpr std::size_t kMpeg1MostBegin = 511;
constexpr std::size_t kMpeg2MostBegin = 255;
// Bits of one granule's and channel's side information.
constexpr std::size_t kMpeg1ChannelBits = 59;
constexpr std::size_t kMpeg2ChannelBits = 63;
// The length field opens each granule's and channel's block; ReadSideInfo skips the rest of the
// block.
constexpr std::size_t kPart23Bits = 12;

// Sync, version, layer and sample rate.
constexpr std::uint32_t kStreamBits = 0xFFFE0C00u;

// Frames of one stream: the same version, layer and rate, both mono or neither.
bool SameKind(const std::array<std::uint8_t, 4>& a, const std::array<std::uint8_t, 4>& b) {
    // Bit rate, padding, CRC and mode extension may differ from frame to frame. Stereo and joint
    // stereo count as one kind, since the side information has the same layout in both.
    return (Mp3HeaderWord(a) & kStreamBits) == (Mp3HeaderWord(b) & kStreamBits) &&
           Mp3HeaderIsMono(a) == Mp3HeaderIsMono(b);
}

// Reads bits MSB first; past the end it reads zeros and remembers that it
// ran out, so that no read ever leaves the bytes.
class TBitCursor {
  public:
    explicit TBitCursor(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::uint32_t Read(std::size_t bits) {
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < bits; ++i) {
            const std::size_t byte = at_ / 8;
            if (byte >= bytes_.size()) {
                // The bits gathered so far are dropped too, so callers have to check Failed before
                // they use any value.
                failed_ = true;
                return 0;
            }
            value = (value << 1) | ((bytes_[byte] >> (7 - at_ % 8)) & 1u);
            ++at_;
        }
        return value;
    }
    void Skip(std::size_t bits) {
        // Skipping exactly to the end is allowed; going further sets the failure and stops at the
        // end, where a later Read fails as well.
        if (bits > bytes_.size() * 8 - std::min(at_, bytes_.size() * 8))
            failed_ = true;
        at_ = std::min(at_ + bits, bytes_.size() * 8);
    }
    bool Failed() const { return failed_; }

  private:
    std::span<const std::uint8_t> bytes_;
    std::size_t at_ = 0;
    bool failed_ = false;
};

struct TSideInfoFields {
    std::size_t MainDataBegin = 0;
    std::size_t MainDataBytes = 0;  // the part2_3_length bits, in whole bytes
};

// Walks the side information just far enough to find the pointer and to add up the lengths. For
// MPEG-1 stereo the steps cover 9 + 3 + 8 + 4 * 59 = 256 bits, the whole 32 bytes; for MPEG-2 mono
// 8 + 1 + 63 = 72 bits, the whole 9.
std::optional<TSideInfoFields> ReadSideInfo(const TMp3PackingFormat& format,
                                            std::span<const std::uint8_t> sideInfo) {
    TBitCursor cursor(sideInfo);
    const std::size_t channels = format.Mono ? 1 : 2;
    TSideInfoFields fields;
    std::uint64_t bits = 0;
    if (format.Mpeg1) {
        fields.MainDataBegin = cursor.Read(9);
        cursor.Skip(format.Mono ? 5 : 3);
        cursor.Skip(4 * channels);
        // MPEG-1 frames have two granules per channel, MPEG-2 and 2.5 frames one.
        for (std::size_t unit = 0; unit < 2 * channels; ++unit) {
            bits += cursor.Read(kPart23Bits);
            cursor.Skip(kMpeg1ChannelBits - kPart23Bits);
        }
    } else {
        fields.MainDataBegin = cursor.Read(8);
        cursor.Skip(format.Mono ? 1 : 2);
        for (std::size_t unit = 0; unit < channels; ++unit) {
            bits += cursor.Read(kPart23Bits);
            cursor.Skip(kMpeg2ChannelBits - kPart23Bits);
        }
    }
    if (cursor.Failed())
        return std::nullopt;
    // Rounded up once, on the sum, because the granules' bits follow each other without byte
    // alignment: 1001 + 1002 bits take 251 bytes, while rounding each part would give 252.
    fields.MainDataBytes = static_cast<std::size_t>((bits + 7) / 8);
    return fields;
}

void WriteMainDataBegin(const TMp3PackingFormat& format, std::span<std::uint8_t> sideInfo,
                        std::size_t begin) {
    // The 9-bit pointer has its upper eight bits in the first byte and its lowest in the top bit
    // of the second, whose other seven bits must survive. A pointer of 301 gives 150 in the first
    // byte and a set top bit in the second.
    if (format.Mpeg1) {
        sideInfo[0] = static_cast<std::uint8_t>(begin >> 1);
        sideInfo[1] = static_cast<std::uint8_t>((sideInfo[1] & 0x7F) | ((begin & 1) << 7));
    } else {
        sideInfo[0] = static_cast<std::uint8_t>(begin);
    }
}

// The frame's place in the run of all payloads of its stream.
struct TFramePlace {
    std::size_t FrameAt = 0;
    std::size_t FrameBytes = 0;
    std::size_t PayloadAt = 0;  // in the run of payloads
    std::size_t PayloadBytes = 0;
    std::array<std::uint8_t, 4> Header{};
    bool Crc = false;
};

[[noreturn]] void RaiseRepackError(const char* what) {
    throw Exception(std::string("MP3 frames could not be repacked: ") + what);
}

}  // namespace

std::optional<TMp3PackingFormat> Mp3PackingFormat(const std::array<std::uint8_t, 4>& header) {
    const auto parsed = ParseMp3FrameHeader(header);
    if (!parsed)
        return std::nullopt;
    const std::uint32_t word = Mp3HeaderWord(header);
    TMp3PackingFormat format;
    format.Mpeg1 = ((word >> 19) & 3) == kVersion1;
    format.Mono = Mp3HeaderIsMono(header);
    format.SideInfoBytes = Mp3SideInfoBytes(header);
    format.MostBegin = format.Mpeg1 ? kMpeg1MostBegin : kMpeg2MostBegin;
    return format;
}

// The CRC a frame carries behind its header: polynomial 0x8005, top bit first, start value 0xFFFF,
// so not interchangeable with Crc16Arc. It covers the last two header bytes and the side
// information, so both must be final before it is computed.
std::uint16_t Mp3FrameCrc(const std::array<std::uint8_t, 4>& header,
                          std::span<const std::uint8_t> sideInfo) {
    std::uint16_t crc = 0xFFFF;
    const auto add = [&crc](std::uint8_t byte) {
        for (int bit = 7; bit >= 0; --bit) {
            const bool top = ((crc >> 15) & 1) != ((byte >> bit) & 1);
            crc = static_cast<std::uint16_t>(crc << 1);
            if (top)
                crc ^= 0x8005;
        }
    };
    add(header[2]);
    add(header[3]);
    for (const std::uint8_t byte : sideInfo) add(byte);
    return crc;
}

// Returns the frames from first on, count of them or all that follow. Frames in front of first are
// still walked, because their payloads may hold main data of later ones. Nothing is returned when
// a pointer reaches back before the start of bytes.
std::optional<std::vector<TMp3UnpackedFrame>> UnpackMp3Frames(std::span<const std::uint8_t> bytes,
                                                              std::size_t first,
                                                              std::optional<std::size_t> count) {
    // The frames up to the last one taken, whole; the rest may be cut short.
    std::vector<TFramePlace> places;
    std::optional<TMp3PackingFormat> format;
    std::array<std::uint8_t, 4> firstHeader{};
    std::size_t offset = 0;
    std::size_t payloadAt = 0;
    const std::size_t needed = count ? first + *count : 0;
    while (offset < bytes.size() && (!count || places.size() < needed)) {
        const auto rest = bytes.subspan(offset);
        const auto header = ParseMp3FrameHeader(rest);
        // Stopping here is not yet a failure; the check after the loop decides whether enough
        // frames were found.
        if (!header || header->FrameBytes > rest.size())
            break;
        TFramePlace place;
        std::copy_n(rest.begin(), place.Header.size(), place.Header.begin());
        if (!format) {
            format = Mp3PackingFormat(place.Header);
            firstHeader = place.Header;
        }
        // Version, layer, sample rate and mono or not are the stream's: they
        // fix the side information's layout.
        if (!format || !SameKind(place.Header, firstHeader))
            return std::nullopt;
        place.Crc = ((place.Header[1] & 1) == 0);
        const std::size_t overhead =
            kMp3FrameHeaderBytes + (place.Crc ? kCrcBytes : 0) + format->SideInfoBytes;
        if (header->FrameBytes < overhead)
            return std::nullopt;
        place.FrameAt = offset;
        place.FrameBytes = header->FrameBytes;
        place.PayloadAt = payloadAt;
        place.PayloadBytes = header->FrameBytes - overhead;
        places.push_back(place);
        payloadAt += place.PayloadBytes;
        offset += header->FrameBytes;
    }
    // With a count, having the needed frames is enough and a cut-off tail is ignored. Without one,
    // the frames must end exactly where the bytes end.
    if (count ? places.size() < needed : (offset != bytes.size() || places.size() < first))
        return std::nullopt;

    std::vector<std::uint8_t> payloads;
    payloads.reserve(payloadAt);
    for (const TFramePlace& place : places) {
        const auto frame = bytes.subspan(place.FrameAt, place.FrameBytes);
        const auto payload = frame.last(place.PayloadBytes);
        payloads.insert(payloads.end(), payload.begin(), payload.end());
    }
    std::vector<TMp3UnpackedFrame> frames;
    frames.reserve(places.size() - first);
    for (std::size_t i = first; i < places.size(); ++i) {
        const TFramePlace& place = places[i];
        const auto frame = bytes.subspan(place.FrameAt, place.FrameBytes);
        const std::size_t sideAt = kMp3FrameHeaderBytes + (place.Crc ? kCrcBytes : 0);
        const auto sideInfo = frame.subspan(sideAt, format->SideInfoBytes);
        const auto fields = ReadSideInfo(*format, sideInfo);
        // Main data may start in earlier payloads but must end within the frame's own. With 800
        // payload bytes in front, a pointer of 100 and a payload of 300, it starts at 700 and may
        // be at most 400 bytes long.
        if (!fields || fields->MainDataBegin > place.PayloadAt)
            return std::nullopt;
        const std::size_t dataAt = place.PayloadAt - fields->MainDataBegin;
        if (fields->MainDataBytes > place.PayloadAt + place.PayloadBytes - dataAt)
            return std::nullopt;
        TMp3UnpackedFrame unpacked;
        unpacked.Header = place.Header;
        unpacked.Crc = place.Crc;
        unpacked.SideInfo.assign(sideInfo.begin(), sideInfo.end());
        const auto data = std::span(payloads).subspan(dataAt, fields->MainDataBytes);
        unpacked.MainData.assign(data.begin(), data.end());
        frames.push_back(std::move(unpacked));
    }
    return frames;
}

// At least one frame of look-ahead is kept, so Add lays out a frame only when its successor is in
// the queue.
TMp3Repacker::TMp3Repacker(TSink sink, std::size_t lookAheadFrames, bool reservoir)
    : sink_(std::move(sink)),
      lookAhead_(std::max<std::size_t>(lookAheadFrames, 1)),
      reservoir_(reservoir) {}

// Runs on the first frame and fixes the format and the table of frame sizes for the whole stream.
void TMp3Repacker::SetUpFormat(const std::array<std::uint8_t, 4>& header) {
    format_ = Mp3PackingFormat(header);
    if (!format_)
        RaiseRepackError("not a Layer III frame");
    // With a limit of 0 each frame's pointer becomes 0 and its main data has to fit its own
    // payload.
    if (!reservoir_)
        format_->MostBegin = 0;
    firstHeader_ = header;
    const std::uint32_t word = Mp3HeaderWord(header) & ~(kBitRateMask | kPaddingBit);
    for (std::uint32_t index = kLowestBitRateIndex; index <= kHighestBitRateIndex; ++index) {
        for (const bool padding : {false, true}) {
            const std::uint32_t sized =
                word | (index << kBitRateShift) | (padding ? kPaddingBit : 0);
            if (const auto parsed = ParseMp3FrameHeader(Mp3HeaderBytes(sized)))
                sizes_.push_back({index, padding, parsed->FrameBytes});
        }
    }
    // Ascending order lets LayOutFront take the first size that fits and use the last entry as the
    // largest.
    std::stable_sort(sizes_.begin(), sizes_.end(),
                     [](const TFrameSize& a, const TFrameSize& b) { return a.Bytes < b.Bytes; });
    if (sizes_.empty())
        RaiseRepackError("no frame size");
}

std::size_t TMp3Repacker::PayloadBytes(const TFrameSize& size, bool crc) const {
    // The CRC is counted per frame, as frames with and without one may mix: 417 bytes with 32 of
    // side information leave 381 for main data, or 379 with a CRC.
    const std::size_t overhead =
        kMp3FrameHeaderBytes + (crc ? kCrcBytes : 0) + format_->SideInfoBytes;
    return size.Bytes > overhead ? size.Bytes - overhead : 0;
}

void TMp3Repacker::Add(TMp3UnpackedFrame frame) {
    if (!format_)
        SetUpFormat(frame.Header);
    if (!SameKind(frame.Header, firstHeader_) || frame.SideInfo.size() != format_->SideInfoBytes)
        RaiseRepackError("a frame of another kind");
    queue_.push_back(std::move(frame));
    // The frames held fit only when, at the largest size each, none needs
    // more of the reservoir than main_data_begin reaches and the first needs
    // no more than is free now. Checked as each frame comes, a frame that
    // cannot fit is refused while its own stretch is being added, not later
    // when it reaches the front (the layout never fails otherwise).
    if (!HeldFramesFit()) {
        queue_.pop_back();
        RaiseRepackError("a frame's main data does not fit");
    }
    if (queue_.size() > lookAhead_) {
        // What lies beyond the frames held is not known yet: the most that
        // any frame can need is assumed, so that the choice stays safe.
        LayOutFront(NeededAfterFront(format_->MostBegin));
        queue_.pop_front();
    }
}

// Lays out the queued frames with nothing assumed after the last, then hands on what was held
// back, the unused end of the last payloads. It has to come after the last Add: the payloads are
// dropped here while mainEnd_ and dataEnd_ keep their values.
void TMp3Repacker::Finish() {
    while (!queue_.empty()) {
        LayOutFront(NeededAfterFront(0));
        queue_.pop_front();
    }
    if (!out_.empty())
        sink_(out_);
    out_.clear();
    payloads_.clear();
}

std::size_t TMp3Repacker::NeededBefore(const TMp3UnpackedFrame& frame,
                                       std::size_t neededAfter) const {
    // A frame at the largest size holds its main data and leaves what the
    // next needs only when the reservoir before it makes up the rest.
    const std::size_t largest = PayloadBytes(sizes_.back(), frame.Crc);
    const std::size_t total = frame.MainData.size() + neededAfter;
    return total > largest ? total - largest : 0;
}

bool TMp3Repacker::HeldFramesFit() const {
    std::size_t needed = 0;
    for (std::size_t i = queue_.size(); i-- > 0;) {
        needed = NeededBefore(queue_[i], needed);
        if (needed > format_->MostBegin)
            return false;
    }
    return needed <= ReservoirNow();
}

std::size_t TMp3Repacker::NeededAfterFront(std::size_t reservoirAtEnd) const {
    std::size_t needed = reservoirAtEnd;
    for (std::size_t i = queue_.size(); i-- > 1;) needed = NeededBefore(queue_[i], needed);
    return std::min(needed, format_->MostBegin);
}

std::size_t TMp3Repacker::ReservoirNow() const {
    return std::min(static_cast<std::size_t>(mainEnd_ - dataEnd_), format_->MostBegin);
}

void TMp3Repacker::LayOutFront(std::size_t neededAfter) {
    TMp3UnpackedFrame& frame = queue_.front();
    const std::size_t reservoir = ReservoirNow();
    const std::size_t length = frame.MainData.size();
    // The smallest frame that holds the main data and leaves the reservoir
    // the next frames need; the largest when none does.
    const TFrameSize* chosen = &sizes_.back();
    for (const TFrameSize& size : sizes_) {
        if (reservoir + PayloadBytes(size, frame.Crc) >= length + neededAfter) {
            chosen = &size;
            break;
        }
    }
    const std::size_t payload = PayloadBytes(*chosen, frame.Crc);
    if (reservoir + payload < length)
        RaiseRepackError("a frame's main data does not fit");

    const std::uint32_t word = (Mp3HeaderWord(frame.Header) & ~(kBitRateMask | kPaddingBit)) |
                               (chosen->BitRateIndex << kBitRateShift) |
                               (chosen->Padding ? kPaddingBit : 0);
    const std::array<std::uint8_t, 4> header = Mp3HeaderBytes(word);
    WriteMainDataBegin(*format_, frame.SideInfo, reservoir);
    out_.insert(out_.end(), header.begin(), header.end());
    if (frame.Crc) {
        const std::uint16_t crc = Mp3FrameCrc(header, frame.SideInfo);
        out_.push_back(static_cast<std::uint8_t>(crc >> 8));
        out_.push_back(static_cast<std::uint8_t>(crc));
    }
    out_.insert(out_.end(), frame.SideInfo.begin(), frame.SideInfo.end());
    payloads_.push_back({mainEnd_, out_.size(), payload});
    out_.resize(out_.size() + payload, 0);
    const std::uint64_t dataAt = mainEnd_ - reservoir;
    mainEnd_ += payload;
    PutMainData(dataAt, frame.MainData);
    dataEnd_ = dataAt + length;
    HandOnFinalBytes();
}

// Spreads the data over the open payloads, oldest first. Neighbours in the run are separated in
// out_ by headers and side information, so each piece needs its own copy.
void TMp3Repacker::PutMainData(std::uint64_t at, std::span<const std::uint8_t> data) {
    for (const TPayload& payload : payloads_) {
        if (data.empty())
            return;
        const std::uint64_t end = payload.MainAt + payload.Bytes;
        if (at >= end)
            continue;
        // The payloads are contiguous in the run, so at lies in this one.
        const auto into = static_cast<std::size_t>(at - payload.MainAt);
        const std::size_t take = std::min(data.size(), payload.Bytes - into);
        std::copy_n(data.begin(), take,
                    out_.begin() + static_cast<std::ptrdiff_t>(payload.OutAt + into));
        data = data.subspan(take);
        at += take;
    }
    if (!data.empty())
        RaiseRepackError("main data past the frames laid out");
}

void TMp3Repacker::HandOnFinalBytes() {
    // No later frame's main data goes before the end of the last one's, so
    // every byte in front of it is final.
    std::size_t finalBytes = out_.size();
    for (const TPayload& payload : payloads_) {
        if (dataEnd_ < payload.MainAt + payload.Bytes) {
            finalBytes = payload.OutAt + static_cast<std::size_t>(dataEnd_ - payload.MainAt);
            break;
        }
    }
    if (finalBytes == 0)
        return;
    // The bytes are erased right afterwards, so the sink has to use or copy them during the call.
    sink_(std::span(out_).first(finalBytes));
    out_.erase(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(finalBytes));
    // These offsets still refer to out_ before the erase; the loop below moves the remaining ones.
    while (!payloads_.empty() && payloads_.front().OutAt + payloads_.front().Bytes <= finalBytes)
        payloads_.pop_front();
    for (TPayload& payload : payloads_) {
        // A payload cut by the hand-on keeps only its tail in out_.
        if (payload.OutAt < finalBytes) {
            // MainAt advances with the cut so that run positions still map to the right bytes. A
            // payload at 5000 with OutAt 136 and 381 bytes, cut at 436, becomes 81 bytes at 5300
            // with OutAt 0.
            const std::size_t cut = finalBytes - payload.OutAt;
            payload.MainAt += cut;
            payload.Bytes -= cut;
            payload.OutAt = 0;
        } else {
            payload.OutAt -= finalBytes;
        }
    }
}
