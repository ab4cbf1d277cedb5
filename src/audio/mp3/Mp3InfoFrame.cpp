#include "audio/mp3/Mp3InfoFrame.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

#include "audio/mp3/Mp3Frames.h"

namespace {

constexpr std::size_t kHeaderBytes = 4;
// From the "Info" identifier to the end of the frame's own CRC.
constexpr std::size_t kTagBytes = 156;
constexpr std::size_t kTocEntries = 100;
constexpr std::string_view kInfoId = "Info";
constexpr std::string_view kXingId = "Xing";
constexpr std::string_view kLameId = "LAME";
// Radio gain: name code 001 and originator 011 (set automatically).
constexpr std::uint32_t kRadioGainName = 0x2000 | 0x0C00;
constexpr std::uint32_t kRadioGainNegative = 0x200;
constexpr std::int32_t kMostGainTenths = 0x1FF;
constexpr double kPeakUnit = 1 << 23;
constexpr std::string_view kEncoderVersion = "LAME3.100";
constexpr std::uint32_t kFlagsAllFields = 0x0F;
// LAME's indicator for the encoder's defaults, which this program keeps:
// 100 - 10 * VBR quality (4) - algorithm quality (3).
constexpr std::uint32_t kQualityIndicator = 57;
constexpr std::uint8_t kRevisionAndCbrMethod = 0x01;
constexpr std::uint32_t kMostDelayOrPadding = 0xFFF;

// Offsets from the "Info" identifier.
constexpr std::size_t kFlagsAt = 4;
constexpr std::size_t kFramesAt = 8;
constexpr std::size_t kBytesAt = 12;
constexpr std::size_t kTocAt = 16;
constexpr std::size_t kQualityAt = 116;
constexpr std::size_t kVersionAt = 120;
constexpr std::size_t kMethodAt = 129;
constexpr std::size_t kPeakAt = 131;
constexpr std::size_t kRadioGainAt = 135;
constexpr std::size_t kBitRateAt = 140;
constexpr std::size_t kDelayPaddingAt = 141;
constexpr std::size_t kMiscAt = 144;
constexpr std::size_t kMusicLengthAt = 148;
constexpr std::size_t kMusicCrcAt = 152;
constexpr std::size_t kFrameCrcAt = 154;
static_assert(kTocAt + kTocEntries == kQualityAt);
static_assert(kVersionAt + kEncoderVersion.size() == kMethodAt);
static_assert(kFrameCrcAt + 2 == kTagBytes);

constexpr std::uint32_t kProtectionBit = 1u << 16;  // set: no CRC follows the header
constexpr std::uint32_t kPaddingBit = 1u << 9;
constexpr std::uint32_t kBitRateShift = 12;
constexpr std::uint32_t kBitRateMask = 15u << kBitRateShift;
constexpr std::uint32_t kHighestBitRateIndex = 14;

struct TInfoLayout {
    std::array<std::uint8_t, 4> Header{};
    std::size_t FrameBytes = 0;
    std::size_t TagAt = 0;  // offset of "Info"
};

// The header of the information frame: the stream's own with no CRC and no
// padding, at the lowest bit rate from the stream's up whose frame holds the
// tag (short frames of low rates cannot).
std::optional<TInfoLayout> LayoutFor(const std::array<std::uint8_t, 4>& firstHeader) {
    const auto parsed = ParseMp3FrameHeader(firstHeader);
    if (!parsed)
        return std::nullopt;
    const std::size_t tagAt = kHeaderBytes + Mp3SideInfoBytes(firstHeader);
    std::uint32_t word = (Mp3HeaderWord(firstHeader) | kProtectionBit) & ~kPaddingBit;
    for (std::uint32_t index = (word & kBitRateMask) >> kBitRateShift;
         index <= kHighestBitRateIndex; ++index) {
        word = (word & ~kBitRateMask) | (index << kBitRateShift);
        const auto candidate = ParseMp3FrameHeader(Mp3HeaderBytes(word));
        if (candidate && candidate->FrameBytes >= tagAt + kTagBytes)
            return TInfoLayout{Mp3HeaderBytes(word), candidate->FrameBytes, tagAt};
    }
    return std::nullopt;
}

void PutBigEndian(std::span<std::uint8_t> at, std::uint32_t value, std::size_t bytes) {
    for (std::size_t i = 0; i < bytes; ++i)
        at[i] = static_cast<std::uint8_t>(value >> (8 * (bytes - 1 - i)));
}

// Bits 7-6 of the misc byte: the source's rate class.
std::uint8_t SourceRateBits(std::uint32_t sampleRate) {
    if (sampleRate <= 32000)
        return 0;
    if (sampleRate <= 44100)
        return 1;
    return sampleRate <= 48000 ? 2 : 3;
}

// Bits 4-2 of the misc byte: LAME's stereo mode numbers for the header's mode.
std::uint8_t StereoModeBits(std::uint32_t headerMode) {
    constexpr std::array<std::uint8_t, 4> kLameMode = {1, 3, 2, 0};  // stereo, joint, dual, mono
    return kLameMode[headerMode & 3];
}

// The tag of an information frame of either layout: from "Info" or "Xing"
// to the frame's own CRC; nothing when the frame holds none.
std::optional<std::span<std::uint8_t>> FindInfoTag(std::span<std::uint8_t> frame) {
    if (frame.size() < kHeaderBytes)
        return std::nullopt;
    std::array<std::uint8_t, 4> header{};
    std::copy_n(frame.begin(), header.size(), header.begin());
    const auto parsed = ParseMp3FrameHeader(header);
    if (!parsed)
        return std::nullopt;
    const std::size_t tagAt = kHeaderBytes + Mp3SideInfoBytes(header);
    if (frame.size() < tagAt + kTagBytes)
        return std::nullopt;
    const auto tag = frame.subspan(tagAt, kTagBytes);
    const auto has = [&tag](std::size_t at, std::string_view id) {
        return std::equal(id.begin(), id.end(), tag.begin() + static_cast<std::ptrdiff_t>(at));
    };
    if ((!has(0, kInfoId) && !has(0, kXingId)) || !has(kVersionAt, kLameId))
        return std::nullopt;
    return tag;
}

// The frame's own CRC over everything in front of it.
void RenewFrameCrc(std::span<std::uint8_t> frame, std::span<std::uint8_t> tag) {
    const auto crcAt = static_cast<std::size_t>(tag.data() - frame.data()) + kFrameCrcAt;
    PutBigEndian(tag.subspan(kFrameCrcAt), Crc16Arc(frame.first(crcAt)), 2);
}

// Frames, bytes, seek table, delay and padding, music length and CRC of the
// stream the tally followed, behind an information frame of frameBytes.
bool PutStreamTotals(std::span<std::uint8_t> tag, const TMp3StreamTally& tally,
                     std::size_t frameBytes, std::uint32_t encoderDelay,
                     std::uint64_t inputSamples) {
    const std::vector<std::uint64_t>& offsets = tally.FrameOffsets();
    const std::uint64_t frames = offsets.size();
    const std::uint64_t audioBytes = tally.Bytes();
    const std::uint64_t streamBytes = audioBytes + frameBytes;
    if (!tally.EndsOnAFrame() || frames == 0 || audioBytes == 0 || streamBytes > 0xFFFFFFFFu)
        return false;
    PutBigEndian(tag.subspan(kFramesAt), static_cast<std::uint32_t>(frames), 4);
    PutBigEndian(tag.subspan(kBytesAt), static_cast<std::uint32_t>(streamBytes), 4);
    for (std::size_t i = 0; i < kTocEntries; ++i) {
        const std::uint64_t offset = offsets[static_cast<std::size_t>(i * frames / kTocEntries)];
        tag[kTocAt + i] =
            static_cast<std::uint8_t>(std::min<std::uint64_t>(255, 256 * offset / audioBytes));
    }
    const std::uint64_t decodedSamples = frames * tally.SamplesPerFrame();
    const std::uint64_t kept = std::uint64_t{encoderDelay} + inputSamples;
    const std::uint64_t padding = decodedSamples > kept ? decodedSamples - kept : 0;
    const std::uint32_t delayField = std::min(encoderDelay, kMostDelayOrPadding);
    const auto paddingField =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(padding, kMostDelayOrPadding));
    PutBigEndian(tag.subspan(kDelayPaddingAt), (delayField << 12) | paddingField, 3);
    PutBigEndian(tag.subspan(kMusicLengthAt), static_cast<std::uint32_t>(streamBytes), 4);
    PutBigEndian(tag.subspan(kMusicCrcAt), tally.Crc(), 2);
    return true;
}

}  // namespace

namespace {

// CRC-16/ARC eight bytes at a time ("slicing by eight"): table k holds what a
// byte contributes when k more bytes follow it, so the eight lookups of a
// block are independent of one another. The music CRC covers the whole
// stream, which the run's own thread sums as the frames are written.
using TCrcTables = std::array<std::array<std::uint16_t, 256>, 8>;

constexpr TCrcTables MakeCrcTables() {
    TCrcTables tables{};
    for (std::size_t byte = 0; byte < 256; ++byte) {
        auto crc = static_cast<std::uint16_t>(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001)
                            : static_cast<std::uint16_t>(crc >> 1);
        tables[0][byte] = crc;
    }
    for (std::size_t k = 1; k < tables.size(); ++k)
        for (std::size_t byte = 0; byte < 256; ++byte) {
            const std::uint16_t before = tables[k - 1][byte];
            tables[k][byte] = static_cast<std::uint16_t>((before >> 8) ^ tables[0][before & 0xFF]);
        }
    return tables;
}

constexpr TCrcTables kCrcTables = MakeCrcTables();

}  // namespace

std::uint16_t Crc16Arc(std::span<const std::uint8_t> bytes, std::uint16_t crc) {
    const TCrcTables& t = kCrcTables;
    while (bytes.size() >= 8) {
        const auto b = bytes.first<8>();
        crc = static_cast<std::uint16_t>(t[7][b[0] ^ (crc & 0xFF)] ^ t[6][b[1] ^ (crc >> 8)] ^
                                         t[5][b[2]] ^ t[4][b[3]] ^ t[3][b[4]] ^ t[2][b[5]] ^
                                         t[1][b[6]] ^ t[0][b[7]]);
        bytes = bytes.subspan(8);
    }
    for (const std::uint8_t byte : bytes)
        crc = static_cast<std::uint16_t>((crc >> 8) ^ t[0][(crc ^ byte) & 0xFF]);
    return crc;
}

void TMp3StreamTally::Add(std::span<const std::uint8_t> bytes) {
    crc_ = Crc16Arc(bytes, crc_);
    const std::uint64_t start = bytes_;
    bytes_ += bytes.size();
    // Walks the frame headers that fall into these bytes; a header may be
    // split between two pieces, so its bytes are gathered first.
    while (valid_ && nextFrame_ + headerBytes_ < bytes_) {
        const std::uint64_t at = nextFrame_ + headerBytes_ - start;
        const std::size_t take = std::min<std::uint64_t>(
            header_.size() - headerBytes_, bytes.size() - static_cast<std::size_t>(at));
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), take,
                    header_.begin() + static_cast<std::ptrdiff_t>(headerBytes_));
        headerBytes_ += take;
        if (headerBytes_ < header_.size())
            return;
        const auto parsed = ParseMp3FrameHeader(header_);
        if (!parsed || (samplesPerFrame_ != 0 && parsed->SamplesPerFrame != samplesPerFrame_)) {
            valid_ = false;
            return;
        }
        if (!firstHeader_)
            firstHeader_ = header_;
        samplesPerFrame_ = parsed->SamplesPerFrame;
        frameOffsets_.push_back(nextFrame_);
        nextFrame_ += parsed->FrameBytes;
        headerBytes_ = 0;
    }
}

std::optional<std::array<std::uint8_t, 4>> TMp3StreamTally::FirstHeader() const {
    return firstHeader_;
}

std::optional<std::size_t> InfoFrameSize(const std::array<std::uint8_t, 4>& firstHeader) {
    const auto layout = LayoutFor(firstHeader);
    if (!layout)
        return std::nullopt;
    return layout->FrameBytes;
}

std::vector<std::uint8_t> BuildInfoFrame(const TMp3StreamTally& tally, std::uint32_t encoderDelay,
                                         std::uint64_t inputSamples) {
    const auto firstHeader = tally.FirstHeader();
    // The last frame must be whole: the stream ends where a frame ends.
    if (!tally.EndsOnAFrame() || !firstHeader || tally.Bytes() == 0)
        return {};
    const auto layout = LayoutFor(*firstHeader);
    const auto stream = ParseMp3FrameHeader(*firstHeader);
    if (!layout || !stream)
        return {};
    std::vector<std::uint8_t> frame(layout->FrameBytes, 0);
    std::copy(layout->Header.begin(), layout->Header.end(), frame.begin());
    const auto tag = std::span(frame).subspan(layout->TagAt, kTagBytes);
    std::copy(kInfoId.begin(), kInfoId.end(), tag.begin());
    PutBigEndian(tag.subspan(kFlagsAt), kFlagsAllFields, 4);
    if (!PutStreamTotals(tag, tally, frame.size(), encoderDelay, inputSamples))
        return {};
    PutBigEndian(tag.subspan(kQualityAt), kQualityIndicator, 4);
    std::copy(kEncoderVersion.begin(), kEncoderVersion.end(), tag.begin() + kVersionAt);
    tag[kMethodAt] = kRevisionAndCbrMethod;
    tag[kBitRateAt] = static_cast<std::uint8_t>(std::min<std::uint32_t>(stream->BitRateKbps, 255));
    const std::uint32_t mode = (Mp3HeaderWord(*firstHeader) >> 6) & 3;
    tag[kMiscAt] = static_cast<std::uint8_t>((SourceRateBits(stream->SampleRate) << 6) |
                                             (StereoModeBits(mode) << 2));
    RenewFrameCrc(frame, tag);
    return frame;
}

bool PutInfoFrameTotals(std::span<std::uint8_t> frame, const TMp3StreamTally& tally,
                        std::uint32_t encoderDelay, std::uint64_t inputSamples) {
    const auto tag = FindInfoTag(frame);
    if (!tag)
        return false;
    // Filled in a copy, so that a refused tally leaves the frame as it was.
    std::vector<std::uint8_t> filled(tag->begin(), tag->end());
    if (!PutStreamTotals(filled, tally, frame.size(), encoderDelay, inputSamples))
        return false;
    std::copy(filled.begin(), filled.end(), tag->begin());
    RenewFrameCrc(frame, *tag);
    return true;
}

bool PutInfoFrameReplayGain(std::span<std::uint8_t> frame, double gainDb, double peak) {
    const auto found = FindInfoTag(frame);
    if (!found)
        return false;
    const std::span<std::uint8_t> tag = *found;
    const auto tenths = static_cast<std::int32_t>(
        std::clamp<double>(std::lround(gainDb * 10), -kMostGainTenths, kMostGainTenths));
    const std::uint32_t gainField = kRadioGainName | (tenths < 0 ? kRadioGainNegative : 0) |
                                    static_cast<std::uint32_t>(tenths < 0 ? -tenths : tenths);
    const double peakField = std::clamp(peak, 0.0, 255.0) * kPeakUnit + 0.5;
    PutBigEndian(tag.subspan(kPeakAt), static_cast<std::uint32_t>(peakField), 4);
    PutBigEndian(tag.subspan(kRadioGainAt), gainField, 2);
    RenewFrameCrc(frame, tag);
    return true;
}
