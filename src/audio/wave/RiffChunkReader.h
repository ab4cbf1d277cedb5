// The one reader of the chunks of a WAV file, for every container it comes
// in; the header walk of the WAV input, the MPEG Layer III conversion and the
// metadata pass all read their chunks through it. It reads forward only, so
// it serves pipes and standard input as well as files.
//
// RIFF header:  "RIFF", uint32 RIFF size (passed over), "WAVE".
// Chunk:        4-byte identifier, uint32 body size, the body, one pad byte
//               after a body of odd size.
//
// RF64 (and BW64, the same layout under another signature), for files past
// 4 GiB: "RF64", uint32 0xFFFFFFFF, "WAVE", then first a "ds64" chunk whose
// 64-bit fields stand in for every 32-bit size that holds 0xFFFFFFFF:
//    0 uint64 RIFF size           16 uint64 sample frames (the fact count)
//    8 uint64 data size           24 uint32 table length n, then n entries
//                                    of 4-byte id + uint64 size for other chunks
//
// Wave64: every identifier is a 16-byte GUID and every size a uint64 that
// counts the 24-byte chunk header too; each chunk starts at a multiple of 8.
//    0 GUID "riff" {66666972-912E-11CF-A5D6-28DB04C10000}
//   16 uint64 file size
//   24 GUID "wave" {65766177-ACF3-11D3-8CD1-00C04F8EDB8A}
//   40 chunks: GUID, uint64 size (header included), body, pad to 8.
// The GUIDs of "fmt ", "fact", "data", "bext" and the like are the four
// letters as a 32-bit field followed by the suffix of the "wave" GUID; the
// reader gives them as those four letters, and the "list" GUID as "LIST".
//
// Limits, decided here once for every reader of these files:
//   - The signature is looked for in the first kSignatureWindow bytes: bytes
//     in front of it (a header some tools put there) are passed over, and
//     the 12 bytes of the RIFF header must end within the window.
//   - Identifiers match in any letter case, and a space may be 0x00 or 0x40
//     (ChunkIdMatches); RF64, BW64 and Wave64 GUIDs are compared exactly.
//   - At most kMostChunks chunk headers are read: a file of endless tiny
//     chunks ends the walk, not the machine.
//   - On a stream that can be positioned a chunk is passed over by seeking,
//     and a chunk that reaches past the end of the stream ends the walk (its
//     size is a lie, nothing behind it can be found). On a pipe it is read
//     through; the walk ends where the pipe does.
//   - A body cut off by the end of the stream reads as zeros behind its end;
//     the end is noticed at the next chunk header.
//   - A Wave64 chunk whose size does not cover its own header ends the walk
//     (wcBadChunkSize), and so does a ds64 chunk too short for its three
//     sizes or longer than kMostDs64Bytes (wcBadDs64).
//   - An RF64 chunk whose size is 0xFFFFFFFF takes its size from the ds64
//     chunk (the data size, or the table entry of its identifier); the data
//     chunk's without a ds64 chunk ends the walk (wcNoDs64).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "runtime/Streams.h"

enum class TWaveContainer : std::uint8_t { wcNone, wcRiff, wcRf64, wcWave64 };

// Why the reader stopped, when it was not the end of the stream or of the
// chunks worth reading.
enum class TChunkReadFailure : std::uint8_t {
    crNone,
    crBadChunkSize,  // a Wave64 chunk smaller than its own header
    crBadDs64,       // a ds64 chunk that cannot be read
    crNoDs64,        // an RF64 data size of 0xFFFFFFFF and no ds64 chunk
};

struct TChunkHeader {
    std::array<std::uint8_t, 4> Id{};  // zeros for a Wave64 GUID the reader does not know
    std::uint64_t Size = 0;            // body bytes, from the ds64 chunk where it stands there
    // A data chunk whose size is not given (RIFF 0xFFFFFFFF, an RF64 ds64
    // data size of 0): its data runs to the end of the stream.
    bool SizeToEnd = false;
    std::int64_t BodyOffset = 0;  // from where the reader began
};

// True when at each position the bytes are equal or differ by exactly 32
// (mod 256): identifiers match in any letter case, and a space may be 0x00 or 0x40.
bool ChunkIdMatches(std::span<const std::uint8_t, 4> id, const char (&literal)[5]);

inline bool ChunkIs(const TChunkHeader& chunk, const char (&literal)[5]) {
    return ChunkIdMatches(chunk.Id, literal);
}

class TRiffChunkReader {
  public:
    static constexpr std::int64_t kSignatureWindow = 8192;
    static constexpr int kMostChunks = 1 << 16;
    static constexpr std::size_t kMostDs64Bytes = 4096;

    // seekable allows the reader to ask the stream for its position and
    // size and to pass chunks by seeking; on another stream a read that
    // comes back short is the end. The reader begins where the stream stands.
    TRiffChunkReader(TStream& stream, bool seekable);
    TRiffChunkReader(const TRiffChunkReader&) = delete;
    TRiffChunkReader& operator=(const TRiffChunkReader&) = delete;

    // Looks for the signature and "WAVE" behind it; false when there is none.
    bool Start();
    TWaveContainer Container() const { return container_; }

    // Passes what is left of the current chunk and reads the next header;
    // false when there is none (see the limits above and Failure). A ds64
    // chunk of an RF64 file is read here and given to the caller as well.
    bool Next(TChunkHeader& chunk);

    // Reads the next bytes of the current body, at most what is left of it;
    // bytes the stream no longer holds read as zeros. The count taken.
    std::size_t ReadBody(std::span<std::uint8_t> target);

    // Bytes taken from the stream since the reader began: at a body's start
    // this is its offset.
    std::int64_t Offset() const { return offset_; }
    // What a positioned stream holds behind the reader; 0 for another one.
    std::int64_t BytesLeft();
    TChunkReadFailure Failure() const { return failure_; }

    bool Ds64Seen() const { return ds64Seen_; }
    std::uint64_t Ds64Frames() const { return ds64Frames_; }

  private:
    bool StartWave64();
    bool ReadHeader(TChunkHeader& chunk);
    bool ReadDs64(std::uint64_t size);
    bool SizeFromDs64(TChunkHeader& chunk);
    bool Pass(std::uint64_t count);
    std::uint64_t PadOf(std::uint64_t size) const;
    bool AtEnd();

    // The bytes of the stream, through a small queue of bytes looked at
    // ahead (Peek); a read that comes back short leaves zeros.
    void ReadInto(std::span<std::uint8_t> target);
    void Peek(std::span<std::uint8_t> target);
    void Slide(std::array<std::uint8_t, 4>& window);
    std::uint32_t ReadU32();
    std::uint64_t ReadU64();

    TStream& stream_;
    bool seekable_;
    bool ended_ = false;
    std::int64_t offset_ = 0;
    std::array<std::uint8_t, 16> ahead_{};
    std::size_t aheadCount_ = 0;

    TWaveContainer container_ = TWaveContainer::wcNone;
    TChunkReadFailure failure_ = TChunkReadFailure::crNone;
    int chunks_ = 0;
    std::uint64_t bodyLeft_ = 0;  // of the current chunk
    std::uint64_t padLeft_ = 0;   // the pad behind its body
    bool inChunk_ = false;

    struct Ds64Entry {
        std::array<std::uint8_t, 4> id;
        std::uint64_t size;
    };
    static constexpr std::size_t kMostDs64Entries = 16;
    bool ds64Seen_ = false;
    std::uint64_t ds64Data_ = 0;
    std::uint64_t ds64Frames_ = 0;
    std::array<Ds64Entry, kMostDs64Entries> ds64Table_{};
    std::size_t ds64TableLength_ = 0;
};
