// Taking Layer III frames apart and packing them again into one stream with
// a bit reservoir of its own.
//
// With the bit reservoir a frame's main data (its scale factors and Huffman
// codes) may begin in the unused tail of earlier frames: the side
// information's main_data_begin tells how many bytes before the frame's own
// payload it begins, counting only the payloads (the bytes after the header,
// the CRC and the side information) of the frames in between. Frames of
// stretches encoded by separate streams therefore cannot be joined as they
// are: the first frames of a stretch borrow from frames that are dropped.
//
// A frame taken apart (TMp3UnpackedFrame) keeps its header, its side
// information and its main data: exactly the bits that the part2_3_length
// fields of its granules and channels count, rounded up to whole bytes.
// TMp3Repacker lays such frames out again, in order: each gets the smallest
// bit rate (and padding) whose frame holds its main data, given the bytes
// still free in earlier frames within main_data_begin's reach (511 bytes for
// MPEG-1, 255 for MPEG-2 and 2.5), and that leaves the frames after it
// enough of the reservoir to fit. A frame is written as soon as its choice is
// fixed: the repacker looks a bounded number of frames ahead.
//
// Side information, as far as it is read here (MSB first):
//   MPEG-1:       main_data_begin 9, private 5 (mono) or 3, scfsi 4 per
//                 channel, then per granule (2) and channel 59 bits starting
//                 with part2_3_length 12: 17 bytes mono, 32 stereo
//   MPEG-2, 2.5:  main_data_begin 8, private 1 (mono) or 2, then per
//                 channel of the one granule 63 bits starting with
//                 part2_3_length 12: 9 bytes mono, 17 stereo
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <vector>

// One frame taken apart.
struct TMp3UnpackedFrame {
    std::array<std::uint8_t, 4> Header{};
    bool Crc = false;                    // a 16-bit CRC follows the header
    std::vector<std::uint8_t> SideInfo;  // main_data_begin as the encoder wrote it
    std::vector<std::uint8_t> MainData;
};

// What the frames of one stream have in common, from one frame's header.
struct TMp3PackingFormat {
    bool Mpeg1 = true;
    bool Mono = false;
    std::size_t SideInfoBytes = 0;
    std::size_t MostBegin = 0;  // the reach of main_data_begin in bytes
};

// The format of the frame whose header this is; nothing for any other header.
std::optional<TMp3PackingFormat> Mp3PackingFormat(const std::array<std::uint8_t, 4>& header);

// The CRC-16 of a Layer III frame: polynomial 0x8005, start 0xFFFF, over the
// last two header bytes and the side information.
std::uint16_t Mp3FrameCrc(const std::array<std::uint8_t, 4>& header,
                          std::span<const std::uint8_t> sideInfo);

// Takes apart `count` frames from frame `first` on of an encoded byte run
// that starts with a frame whose main data starts in its own payload (the
// start of an encoder stream); count nothing: every frame from first on, and
// then the run must end where a frame ends. Frames after the last one
// taken may be cut short (a stream's output before its flush). Nothing when
// the run does not hold those frames whole, a header is not a valid Layer III
// header of the first frame's kind, or a frame's main data lies outside the
// run or past its own frame.
std::optional<std::vector<TMp3UnpackedFrame>> UnpackMp3Frames(std::span<const std::uint8_t> bytes,
                                                              std::size_t first,
                                                              std::optional<std::size_t> count);

class TMp3Repacker {
  public:
    using TSink = std::function<void(std::span<const std::uint8_t>)>;

    // Frames are handed to sink in order once written; lookAheadFrames frames
    // are held before the first of them is laid out. Without the reservoir
    // every frame holds all of its main data itself (main_data_begin 0).
    explicit TMp3Repacker(TSink sink, std::size_t lookAheadFrames = 16, bool reservoir = true);

    // Takes the next frame. Raises Exception when it is not of the first
    // frame's format, or when its main data cannot be placed at all after
    // the frames before it (more than the largest frames and the reach of
    // the reservoir hold): nothing wrong is ever written, and the repacker
    // stays as it was before the call. The frames that are taken always fit.
    void Add(TMp3UnpackedFrame frame);
    // Lays out the frames still held and hands every byte to the sink.
    void Finish();

  private:
    struct TFrameSize {
        std::uint32_t BitRateIndex = 0;
        bool Padding = false;
        std::size_t Bytes = 0;  // the whole frame
    };
    // Where a frame's payload lies in the bytes not yet handed on.
    struct TPayload {
        std::uint64_t MainAt = 0;  // offset in the run of all payloads
        std::size_t OutAt = 0;     // offset in out_
        std::size_t Bytes = 0;
    };

    void SetUpFormat(const std::array<std::uint8_t, 4>& header);
    std::size_t PayloadBytes(const TFrameSize& size, bool crc) const;
    // The reservoir that must be free before frame, at the largest size, for
    // its main data and the neededAfter that the frame after it needs.
    std::size_t NeededBefore(const TMp3UnpackedFrame& frame, std::size_t neededAfter) const;
    // The reservoir the frames from queue_[1] on need before them, for
    // `reservoirAtEnd` needed after the last one held.
    std::size_t NeededAfterFront(std::size_t reservoirAtEnd) const;
    // Whether every frame held fits at the largest size after the ones laid
    // out: none needs more of the reservoir than main_data_begin reaches,
    // and the first no more than is free now.
    bool HeldFramesFit() const;
    // The free bytes before the next frame that its main data can reach.
    std::size_t ReservoirNow() const;
    void LayOutFront(std::size_t neededAfter);
    void PutMainData(std::uint64_t at, std::span<const std::uint8_t> data);
    void HandOnFinalBytes();

    const TSink sink_;
    const std::size_t lookAhead_;
    const bool reservoir_;
    std::optional<TMp3PackingFormat> format_;
    std::array<std::uint8_t, 4> firstHeader_{};
    std::vector<TFrameSize> sizes_;  // every bit rate and padding, smallest first
    std::deque<TMp3UnpackedFrame> queue_;
    std::vector<std::uint8_t> out_;  // laid out, not yet handed on
    std::deque<TPayload> payloads_;  // of the frames in out_
    std::uint64_t mainEnd_ = 0;      // end of all payloads laid out so far
    std::uint64_t dataEnd_ = 0;      // end of the last frame's main data
};
