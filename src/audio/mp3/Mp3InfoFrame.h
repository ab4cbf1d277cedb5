// The information frame that lets decoders play exactly the encoded samples
// ("gapless"): one MP3 frame in front of the audio frames that carries no
// audio, only the stream's totals, a seek table, and the encoder's delay and
// padding. This is the layout the LAME encoder writes for a constant bit rate
// ("Info"); mpg123, ffmpeg and other decoders that honour it drop the delay
// and the padding.
//
// The frame, all numbers big-endian:
//
//   offset        size  content
//   0                4  frame header: the audio frames' own, padding bit
//                       clear, no CRC; a higher bit rate when the stream's
//                       frames are too short to hold what follows
//   4                S  side information, all zero: S = 32 (MPEG-1 stereo),
//                       17 (MPEG-1 mono, MPEG-2 and 2.5 stereo), 9 (MPEG-2
//                       and 2.5 mono)
//   X = 4 + S        4  "Info"
//   X + 4            4  flags: 0x0F (frame count, byte count, seek table and
//                       quality present)
//   X + 8            4  audio frames (this frame not counted)
//   X + 12           4  bytes of the stream: this frame and the audio frames
//   X + 16         100  seek table: entry i is 256 * (offset of the frame at
//                       i per cent of the duration from the first audio
//                       frame) / bytes of the audio frames
//   X + 116          4  quality indicator
//   X + 120          9  encoder version, "LAME3.100"
//   X + 129          1  tag revision (high 4 bits, 0) and rate method (1: CBR)
//   X + 130          1  low-pass frequency / 100 Hz, 0 when not known
//   X + 131          4  peak amplitude, 1.0 = 2^23; 0: not computed
//   X + 135          2  radio replay gain, 0: not computed; else name 001
//                       (bits 15-13), originator 011, automatic (bits
//                       12-10), sign (bit 9, set: negative) and the gain
//                       in tenths of a dB (bits 8-0)
//   X + 137          2  audiophile replay gain, 0: not computed
//   X + 139          1  encoding flags and ATH type, 0
//   X + 140          1  bit rate in kbps (255 for 255 and above)
//   X + 141          3  encoder delay (12 bits) and padding (12 bits), in samples
//   X + 144          1  source rate (bits 7-6), stereo mode (bits 4-2)
//   X + 145          1  MP3 gain, 0
//   X + 146          2  surround and preset, 0
//   X + 148          4  bytes of the stream again ("music length")
//   X + 152          2  CRC-16 of the audio frames' bytes
//   X + 154          2  CRC-16 of this frame's bytes before this field
//   X + 156             zero bytes up to the end of the frame
//
// The CRC is CRC-16/ARC: polynomial 0x8005 taken bit-reversed (0xA001),
// start value 0. Padding is what the decoder drops from the end: audio
// frames × samples per frame − delay − the input's samples per channel.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// CRC-16/ARC of the bytes, continued from crc.
std::uint16_t Crc16Arc(std::span<const std::uint8_t> bytes, std::uint16_t crc = 0);

// Follows an encoded stream as its bytes are written, in pieces of any size:
// the offset of each frame, the byte count and the CRC of all bytes.
class TMp3StreamTally {
  public:
    void Add(std::span<const std::uint8_t> bytes);

    // The first frame's header, once its four bytes have been seen.
    std::optional<std::array<std::uint8_t, 4>> FirstHeader() const;
    std::uint64_t Bytes() const { return bytes_; }
    std::uint16_t Crc() const { return crc_; }
    // Offsets of the frames from the first byte, in order.
    const std::vector<std::uint64_t>& FrameOffsets() const { return frameOffsets_; }
    // False once the bytes were not a run of whole valid frames; a tally of
    // other bytes cannot describe the stream.
    bool Valid() const { return valid_; }
    // True when the bytes so far end where a frame ends.
    bool EndsOnAFrame() const { return valid_ && headerBytes_ == 0 && nextFrame_ == bytes_; }
    std::uint32_t SamplesPerFrame() const { return samplesPerFrame_; }

  private:
    std::uint64_t bytes_ = 0;
    std::uint16_t crc_ = 0;
    std::vector<std::uint64_t> frameOffsets_;
    std::uint64_t nextFrame_ = 0;  // offset of the next frame header
    std::array<std::uint8_t, 4> header_{};
    std::size_t headerBytes_ = 0;  // bytes of the next frame header seen so far
    std::optional<std::array<std::uint8_t, 4>> firstHeader_;
    std::uint32_t samplesPerFrame_ = 0;
    bool valid_ = true;
};

// The size of the information frame for a stream whose frames start with
// firstHeader; nothing when the header is not a valid Layer III header.
std::optional<std::size_t> InfoFrameSize(const std::array<std::uint8_t, 4>& firstHeader);

// The information frame for the stream the tally followed, with the encoder's
// delay and the input's length in samples per channel at the stream's rate.
// Its size is InfoFrameSize of the tally's first header; empty when the tally
// is not valid, saw no frame or does not end on a frame.
std::vector<std::uint8_t> BuildInfoFrame(const TMp3StreamTally& tally, std::uint32_t encoderDelay,
                                         std::uint64_t inputSamples);

// Puts the totals of the stream the tally followed into an information frame
// of this layout made for another stream of the same settings (the encoder's
// header of a variable rate, "Xing", made for a stream that encoded
// nothing): the frame and byte counts, the seek table, the delay and padding
// (as BuildInfoFrame counts them), the music length and CRC; then renews the
// frame's CRC. Every other field stays the encoder's. False, with the frame
// unchanged, when it holds no such tag or the tally is one BuildInfoFrame
// refuses.
bool PutInfoFrameTotals(std::span<std::uint8_t> frame, const TMp3StreamTally& tally,
                        std::uint32_t encoderDelay, std::uint64_t inputSamples);

// Puts a track's ReplayGain into an information frame of this layout, this
// unit's or the encoder's own header of a variable rate ("Xing"), and renews
// the frame's CRC: the peak as a share of full scale and the radio gain in dB
// (rounded to a tenth, at most 51.1 either way). False, with the frame
// unchanged, when it holds no such tag.
bool PutInfoFrameReplayGain(std::span<std::uint8_t> frame, double gainDb, double peak);
