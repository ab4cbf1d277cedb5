/*
 * Walks the chunks of a WAV header up to the first sample byte and records in a TWaveHeader either
 * what the data is or why it cannot be read. WalkWaveHeader hands the stream to a Walk, which
 * pulls chunks from the RIFF chunk reader and looks for one kind of chunk at a time. The format
 * chunk goes through InterpretFormat, whose row of the kind table decides whether a fact chunk
 * must come before the data chunk. The first reason for failure wins over later ones.
 * LooksLikeWave uses just the reader's signature check, and GuidText words a sub-format for
 * messages.
 */
#include "audio/wave/WaveHeader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>

#include "audio/wave/WaveKinds.h"

namespace {

using Kind = TWaveKind;
using Failure = TWaveFailure;

constexpr std::size_t kGuidSize = 16;
// A RIFF or RF64 size field holding this value is "not given here".
constexpr std::uint32_t kSizeNotGiven = 0xFFFFFFFF;

// The chunk being looked for. It moves forward only, from Format to Data directly or by way of
// Fact, so a data chunk ahead of the format chunk, or ahead of a needed fact chunk, is passed
// over.
enum class Search { Format, Fact, Data };

// What comes after the format chunk.
enum class FormatOutcome { Unsupported, FactNext, DataNext };

// The fields every kind shares, then the kind from the kind table, which
// reads the kind's own fields.
FormatOutcome InterpretFormat(const TBodyCursor& body, TWaveHeader& header) {
    header.FormatTag = body.U16(0);
    const bool extensible = header.FormatTag == kWaveFormatExtensible;
    const TWaveKindRow* row = extensible ? nullptr : WaveKindOfTag(header.FormatTag);
    // An unknown plain tag ends the walk here, with channels, rate and bits still 0 and FormatTag
    // kept for the message.
    if (!extensible && row == nullptr) {
        header.Failure = Failure::wfFormatTag;
        return FormatOutcome::Unsupported;
    }
    header.Channels = body.U16(2);
    header.SampleRate = body.U32(4);
    header.BitsPerSample = body.U16(14);
    std::size_t extension = kPlainFormatExtension;
    if (extensible) {
        for (std::size_t i = 0; i < kGuidSize; ++i)
            header.SubFormat[i] = body.Byte(kSubFormatOffset + i);  // zeros behind a short body
        row = WaveKindOfSubFormat(header.SubFormat);
        extension = kExtensibleFormatExtension;
        if (row == nullptr) {
            // The walk still runs on to the data chunk, as for a known sub-format.
            header.WaveKind = Kind::wkUnsupported;
            // Set while the walk goes on: Run leaves a recorded failure alone, so this reason
            // survives whether or not a data chunk turns up.
            header.Failure = Failure::wfSubFormat;
            return FormatOutcome::DataNext;
        }
    }
    header.WaveKind = row->Kind;
    if (row->TakeFormat != nullptr)
        row->TakeFormat(body, extension, header);
    return row->NeedsFact ? FormatOutcome::FactNext : FormatOutcome::DataNext;
}

// wkUnsupported has no row and gives false, so Size stays 0 after an unknown sub-format.
bool DeliversDataSize(TWaveKind kind) {
    const TWaveKindRow* row = WaveKindRow(kind);
    return row != nullptr && row->DeliversDataSize;
}

Failure FailureOfSearch(Search search) {
    switch (search) {
        case Search::Format:
            return Failure::wfNoFormat;
        case Search::Fact:
            return Failure::wfNoFact;
        case Search::Data:
            return Failure::wfNoData;
    }
    return Failure::wfNotWave;
}

// The walk: one search at a time over the chunks the reader gives.
class Walk {
  public:
    Walk(TStream& stream, bool seekable, TWaveHeader& header)
        : reader_(stream, seekable), header_(header) {}

    void Run() {
        if (!reader_.Start()) {
            Fail(Failure::wfNotWave);
            return;
        }
        header_.Container = reader_.Container();
        TChunkHeader chunk;
        while (reader_.Next(chunk)) {
            bool over = false;
            switch (search_) {
                case Search::Format:
                    over = ChunkIs(chunk, "fmt ") && TakeFormat(chunk);
                    break;
                case Search::Fact:
                    if (ChunkIs(chunk, "fact"))
                        TakeFact();
                    break;
                case Search::Data:
                    over = ChunkIs(chunk, "data") && TakeData(chunk);
                    break;
            }
            // Must be tested before over: TakeData sets both, and leaving by the break would mark
            // the successful walk as unsupported.
            if (found_)
                return;
            if (over)
                break;
        }
        // The format chunk may already have set a kind, such as wkPCM in a file that ends before
        // its data, so it is taken back here. A fault the reader met explains more than the chunk
        // still being sought and is preferred.
        header_.WaveKind = Kind::wkUnsupported;
        if (header_.Failure == Failure::wfNone)
            Fail(FailureOfReader().value_or(FailureOfSearch(search_)));
    }

  private:
    void Fail(Failure failure) {
        header_.WaveKind = Kind::wkUnsupported;
        header_.Failure = failure;
    }

    std::optional<Failure> FailureOfReader() const {
        switch (reader_.Failure()) {
            case TChunkReadFailure::crNone:
                return std::nullopt;
            case TChunkReadFailure::crBadChunkSize:
                return Failure::wfBadChunkSize;
            case TChunkReadFailure::crBadDs64:
                return Failure::wfBadDs64;
            case TChunkReadFailure::crNoDs64:
                return Failure::wfNoDs64;
        }
        return std::nullopt;
    }

    // True when the walk is over: the format cannot be read or has no kind.
    bool TakeFormat(const TChunkHeader& chunk) {
        // A body of exactly 4096 bytes still fits; 4097 ends the walk before anything is read.
        if (chunk.Size > body_.size()) {
            Fail(Failure::wfFormatTooLong);
            return true;
        }
        // The span covers only the bytes really read, so a truncated chunk is not taken for a full
        // one.
        const std::span<std::uint8_t> body(body_.data(), reader_.ReadBody(body_));
        const FormatOutcome outcome = InterpretFormat(TBodyCursor(body), header_);
        if (outcome == FormatOutcome::Unsupported)
            return true;
        search_ = outcome == FormatOutcome::FactNext ? Search::Fact : Search::Data;
        return false;
    }

    void TakeFact() {
        // Zeroed first, so bytes missing from a short fact body count as 0.
        std::array<std::uint8_t, 4> count{};
        reader_.ReadBody(count);
        std::uint64_t frames = TBodyCursor(count).U32(0);
        // Without a ds64 chunk the value 0xFFFFFFFF is kept as an ordinary count.
        if (frames == kSizeNotGiven && reader_.Ds64Seen())
            frames = reader_.Ds64Frames();
        header_.FactFrames = frames;
        search_ = Search::Data;
    }

    bool TakeData(const TChunkHeader& chunk) {
        header_.SizeToEnd = chunk.SizeToEnd;
        header_.DataBytes = chunk.SizeToEnd ? 0 : chunk.Size;
        if (DeliversDataSize(header_.WaveKind)) {
            // The limit is applied while the size is still unsigned; a 64-bit size of 2^63 or more
            // would turn negative in the cast. The second min also bounds the BytesLeft case.
            const std::int64_t announced = chunk.SizeToEnd
                                               ? reader_.BytesLeft()
                                               : static_cast<std::int64_t>(std::min<std::uint64_t>(
                                                     chunk.Size, kWaveLargestDataSize));
            header_.Size = std::min(announced, kWaveLargestDataSize);
        }
        // Nothing of the data body has been read yet, so this offset is that of the first sample
        // byte.
        header_.DataOffset = reader_.Offset();
        found_ = true;
        return true;
    }

    TRiffChunkReader reader_;
    TWaveHeader& header_;
    Search search_ = Search::Format;
    bool found_ = false;
    std::array<std::uint8_t, kWaveHeaderBufferSize> body_{};
};

}  // namespace

void WalkWaveHeader(TStream& stream, bool seekable, TWaveHeader& header) {
    // Clears what an earlier walk left; Run depends on Failure starting as wfNone.
    header = TWaveHeader{};
    Walk(stream, seekable, header).Run();
}

bool LooksLikeWave(std::span<const std::uint8_t> head) {
    TMemoryStream bytes;
    if (!head.empty())
        bytes.WriteBuffer(head.data(), static_cast<std::int32_t>(head.size()));
    // Writing left the position behind the last byte, and the signature check reads from the
    // current one.
    bytes.SetPosition(0);
    return TRiffChunkReader(bytes, true).Start();
}

std::string GuidText(const TGUID& guid) {
    // The first three groups are little-endian numbers and the last eight bytes are printed in
    // file order: 06 00 00 00, 00 00, 10 00 becomes 00000006-0000-0010. The text has 38
    // characters, so with its terminator it fits the 40-byte buffer.
    const TBodyCursor bytes(guid);
    char text[40];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned>(bytes.U32(0)), static_cast<unsigned>(bytes.U16(4)),
                  static_cast<unsigned>(bytes.U16(6)), guid[8], guid[9], guid[10], guid[11],
                  guid[12], guid[13], guid[14], guid[15]);
    return text;
}
