#include "audio/mp3/AuLame.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <exception>
#include <limits>
#include <string>

#include "audio/mp3/Mp3Frames.h"
#include "audio/mp3/Mp3InfoFrame.h"
#include "audio/mp3/ParallelMp3Encoder.h"
#include "audio/tags/Id3v1Block.h"
#include "os/CodePage.h"
#include "os/Console.h"
#include "os/CpuCount.h"
#include "os/FileSystem.h"

// Samples reach the encoder as host integers read from little-endian PCM.
static_assert(std::endian::native == std::endian::little);

namespace {

constexpr std::array<std::uint32_t, 16> kBitRateKbps = {0,   32,  40,  48,  56,  64,  80,  96,
                                                        112, 128, 144, 160, 192, 224, 256, 320};
constexpr std::uint32_t kOtherBitRateKbps = 128;

// The samples the encoder library puts in front of the input at every rate
// and channel count (its look-ahead and filter-bank delay); the decoder's own
// delay comes on top and decoders account for it themselves.
constexpr std::uint32_t kEncoderDelaySamples = 576;

std::int32_t ReadLE(const std::uint8_t* bytes, unsigned count) {
    std::uint32_t value = 0;
    for (unsigned i = 0; i < count; ++i) value |= std::uint32_t{bytes[i]} << (8 * i);
    return static_cast<std::int32_t>(value);
}

std::int16_t Saturate16(std::int64_t value) {
    return static_cast<std::int16_t>(std::clamp<std::int64_t>(
        value, std::numeric_limits<std::int16_t>::min(), std::numeric_limits<std::int16_t>::max()));
}

// One input sample as a 16-bit sample: 8-bit unsigned recentred, 16-bit as
// it is, 24- and 32-bit rounded to the nearest 16-bit step.
std::int16_t ToSample16(const std::uint8_t* bytes, unsigned bytesPerSample) {
    switch (bytesPerSample) {
        case 1:
            return static_cast<std::int16_t>((std::int32_t{bytes[0]} - 128) * 256);
        case 2:
            return static_cast<std::int16_t>(ReadLE(bytes, 2));
        case 3: {
            const std::int32_t value = ReadLE(bytes, 3) << 8 >> 8;  // sign-extend 24 bits
            return Saturate16((std::int64_t{value} + 0x80) >> 8);
        }
        default:
            return Saturate16((std::int64_t{ReadLE(bytes, 4)} + 0x8000) >> 16);
    }
}

// Ends the workers when the enclosing operation leaves by an exception (of
// the input, the file or a worker), so that no worker outlives a failed run.
class TEndWorkersOnFailure {
  public:
    explicit TEndWorkersOnFailure(std::unique_ptr<TParallelMp3Encoder>& parallel)
        : parallel_(parallel), exceptions_(std::uncaught_exceptions()) {}
    ~TEndWorkersOnFailure() {
        if (std::uncaught_exceptions() > exceptions_)
            parallel_.reset();
    }
    TEndWorkersOnFailure(const TEndWorkersOnFailure&) = delete;
    TEndWorkersOnFailure& operator=(const TEndWorkersOnFailure&) = delete;

  private:
    std::unique_ptr<TParallelMp3Encoder>& parallel_;
    const int exceptions_;
};

}  // namespace

std::uint32_t BitRateKbps(TMP3BitRate bitRate) {
    const auto ordinal = static_cast<std::size_t>(bitRate);
    return ordinal < kBitRateKbps.size() ? kBitRateKbps[ordinal] : kOtherBitRateKbps;
}

std::size_t ToEncoderSamples(std::span<const std::uint8_t> input, unsigned bytesPerSample,
                             bool downmixToMono, std::span<std::int16_t> output) {
    if (bytesPerSample < 1 || bytesPerSample > 4)
        return 0;
    const std::size_t inputSamples = input.size() / bytesPerSample;
    const std::size_t count = downmixToMono ? inputSamples / 2 : inputSamples;
    if (count > output.size())
        return 0;
    const std::uint8_t* at = input.data();
    for (std::size_t i = 0; i < count; ++i) {
        if (downmixToMono) {
            const std::int32_t left = ToSample16(at, bytesPerSample);
            const std::int32_t right = ToSample16(at + bytesPerSample, bytesPerSample);
            output[i] = static_cast<std::int16_t>((left + right + 1) >> 1);
            at += 2 * bytesPerSample;
        } else {
            output[i] = ToSample16(at, bytesPerSample);
            at += bytesPerSample;
        }
    }
    return count;
}

TMP3Out::TMP3Out(TComponent* owner) : TAuTaggedFileOut(owner) {
    LoadLameLibrary();
}

TMP3Out::~TMP3Out() {
    // A background run may still use the buffers below, which go before the
    // base class ends its machinery; end it here first.
    ShutDownBackgroundRuns();
    FParallel.reset();
    CloseEncoderStream();
}

void TMP3Out::SetId3v1Tags(const TId3v1Tags* value) {
    Id3v1Tags()->Assign(value);
}

const TPropertyTable& TMP3Out::ClassProperties() const {
    using T = TMP3Out;
    constexpr TTypeKind kEnum = TTypeKind::tkEnumeration;  // Booleans too
    static const TPropertyTable table(
        "TMP3Out", &ComponentProperties(),
        {PublishedOrdinal("BitRate", kEnum, &T::BitRate, &T::SetBitRate),
         PublishedObject("Id3v1Tags", &T::Id3v1Tags),
         PublishedOrdinal("Mode", kEnum, &T::Mode, &T::SetMode),
         PublishedOrdinal("CRC", kEnum, &T::CRC, &T::SetCRC),
         PublishedOrdinal("Copyright", kEnum, &T::Copyright, &T::SetCopyright),
         PublishedOrdinal("Original", kEnum, &T::Original, &T::SetOriginal),
         PublishedOrdinal("EnableBitReservoir", kEnum, &T::EnableBitReservoir,
                          &T::SetEnableBitReservoir),
         PublishedOrdinal("StrinctISO", kEnum, &T::StrinctISO, &T::SetStrinctISO),
         PublishedOrdinal("VBRQuality", kEnum, &T::VBRQuality, &T::SetVBRQuality),
         PublishedOrdinal("EnableVBR", kEnum, &T::EnableVBR, &T::SetEnableVBR),
         PublishedOrdinal("AverageBitrate", kEnum, &T::AverageBitrate, &T::SetAverageBitrate),
         PublishedOrdinal("MaximumBitrate", kEnum, &T::MaximumBitrate, &T::SetMaximumBitrate),
         PublishedOrdinal("Threads", TTypeKind::tkInteger, &T::Threads, &T::SetThreads)});
    return table;
}

void TMP3Out::CheckInputFormat(std::uint32_t channels, std::uint32_t bitsPerSample) {
    if (channels < 1 || channels > 2)
        AbandonPrepare("The MP3 encoder takes one or two channels; the input has " +
                       std::to_string(channels));
    if (bitsPerSample < 1 || bitsPerSample > 32)
        AbandonPrepare("The MP3 encoder cannot take samples of " + std::to_string(bitsPerSample) +
                       " bits");
}

void TMP3Out::FillEncoderConfig(std::uint32_t sampleRate, std::uint32_t channels) {
    std::memset(&FEncoderConfig, 0, sizeof FEncoderConfig);
    TBEConfig& config = FEncoderConfig;
    config.Config = BE_CONFIG_LAME;
    config.StructVersion = BE_STRUCT_VERSION;
    config.StructSize = BE_STRUCT_SIZE;
    config.ReSampleRate = 0;
    config.SampleRate = sampleRate;
    std::int32_t mode = channels == 1 ? BE_MODE_MONO : static_cast<std::int32_t>(FMode);
    if (mode == mmDual)
        mode = mmStereo;
    config.Mode = mode;
    config.Bitrate = BitRateKbps(FBitRate);
    config.MaxBitrate = BitRateKbps(FMaximumBitrate);
    config.VbrAbrKbps = BitRateKbps(FAverageBitrate);
    config.CRC = FCRC;
    config.Copyright = FCopyright;
    config.Original = FOriginal;
    config.EnableVBR = FEnableVBR;
    config.WriteVBRHeader = FEnableVBR;
    config.VBRQuality = FEnableVBR != 0 ? static_cast<std::int32_t>(FVBRQuality) : 0;
    config.VbrMethod = config.VbrAbrKbps != 0 ? BE_VBR_METHOD_ABR : BE_VBR_METHOD_DEFAULT;
    config.NoRes = FEnableBitReservoir ? 0 : -1;
    config.StrictIso = FStrinctISO ? -1 : 0;
}

void TMP3Out::AbandonPrepare(const std::string& message) {
    FStream.reset();
    FBusy = false;
    FInput->Flush();
    throw EAuException(message);
}

void TMP3Out::Prepare() {
    LoadLameLibrary();
    if (!LameLoaded()) {
        // Standard output keeps its one error line; the hint goes beside it.
        if (const std::string note = LameLibrarySearchNote(); !note.empty())
            WriteErrorLine("warning: " + note);
        throw EAuException(LameLibraryName() + " library could not be loaded.");
    }
    if (FWideFileName.empty())
        throw EAuException("File name is not assigned.");
    // A run that failed part-way left its file open; it is closed before the
    // file is created again (on Windows a created file is its creator's alone).
    FStream.reset();
    FStream = OpenNamedAuFileStream(FWideFileName, fmCreate);
    FInput->Init();

    const std::uint32_t channels = FInput->GetChannels();
    const std::uint32_t bitsPerSample = FInput->GetBitsPerSample();
    CheckInputFormat(channels, bitsPerSample);
    FillEncoderConfig(FInput->GetSampleRate(), channels);

    FParallel.reset();
    CloseEncoderStream();  // left open by a run that failed part-way
    std::uint32_t samples = 0;
    const TBEErr code = beInitStream(FEncoderConfig, samples, FMP3BufferSize, FEncoderStream);
    if (code != BE_ERR_SUCCESSFUL) {
        FEncoderStream = 0;
        AbandonPrepare("LAME Error: " + std::to_string(code));
    }
    FPCMBufferSize = channels * samples;

    // 16-bit input of the encoder's channel count is gathered straight into
    // the chunk buffer; any other layout is gathered as the same number of
    // sample frames and converted.
    FInputBytesPerSample = (bitsPerSample + 7) / 8;
    FDownmixToMono = channels == 2 && FEncoderConfig.Mode == BE_MODE_MONO;
    FPCMBuffer.assign(FPCMBufferSize / 2, 0);
    const std::uint32_t frames = FPCMBufferSize / (2 * channels);
    if (FInputBytesPerSample != 2 || FDownmixToMono)
        FInputBuffer.assign(std::size_t{frames} * channels * FInputBytesPerSample, 0);
    else
        FInputBuffer.clear();
    FMP3Buffer.assign(FMP3BufferSize, 0);
    FTally.reset();
    FHeldMp3.clear();
    FInfoFrameAt = -1;
    FEncodedSamples = 0;
    // A variable rate gets the encoder's own header, written after the file is closed.
    if (FWriteInfoFrame && FEncoderConfig.EnableVBR == 0)
        FTally = std::make_unique<TMp3StreamTally>();
    try {
        WriteLeadingId3v2Tag();
        StartParallelEncoding();
    } catch (...) {
        CloseEncoderStream();
        FreeBuffers();
        FStream.reset();
        FBusy = false;
        FInput->Flush();
        throw;
    }
}

std::uint32_t TMP3Out::WorkerCount() const {
    if (FThreads == 0)
        return AvailableProcessorCount();
    return FThreads < 0 ? 1 : static_cast<std::uint32_t>(FThreads);
}

std::uint64_t TMP3Out::InputFrames(std::uint32_t frameSamples) const {
    const std::int64_t bytes = FInput->SizeAnnounced() ? FInput->Size() : 0;
    const std::uint64_t frameBytes =
        std::uint64_t{FInput->GetChannels()} * FInputBytesPerSample * frameSamples;
    if (bytes <= 0 || frameBytes == 0)
        return 0;
    return (static_cast<std::uint64_t>(bytes) + frameBytes - 1) / frameBytes;
}

void TMP3Out::StartParallelEncoding() {
    const std::uint32_t workers = WorkerCount();
    // The bit reservoir lets a frame borrow bits from earlier frames, and a
    // variable rate carries a header over the whole stream: stretches encoded
    // apart could not be joined without changing what the single stream means.
    const bool joinable = FEncoderConfig.EnableVBR == 0 && FEncoderConfig.VbrAbrKbps == 0 &&
                          FEncoderConfig.NoRes != 0 && FEncoderConfig.ReSampleRate == 0;
    if (workers <= 1 || !joinable)
        return;
    const std::uint32_t channels = FEncoderConfig.Mode == BE_MODE_MONO ? 1 : 2;
    TMp3StreamFactory streams = LameStretchStreams(FEncoderConfig, workers);
    // A stream that resamples cuts its frames where the input's frame grid
    // does not fall; the trial encode tells.
    auto layout = ProbeStretchLayout(streams, FEncoderConfig.SampleRate, channels);
    if (!layout)
        return;
    // The stretches get shorter towards the end of an input whose length is
    // known, so that the workers finish together.
    layout->TotalFrames = InputFrames(layout->FrameSamples);
    FParallel = std::make_unique<TParallelMp3Encoder>(
        *layout, workers, std::move(streams),
        [this](std::span<const std::uint8_t> mp3) { WriteMp3(mp3); });
    // Every stretch opens its own stream; the run's own one is not used.
    CloseEncoderStream();
}

void TMP3Out::EncodeChunk(std::span<std::int16_t> samples) {
    FEncodedSamples += samples.size() / (FEncoderConfig.Mode == BE_MODE_MONO ? 1 : 2);
    if (FParallel) {
        FParallel->Write(samples);
        return;
    }
    std::uint32_t written = 0;
    beEncodeChunk(FEncoderStream, samples, FMP3Buffer, written);
    WriteMp3(std::span(FMP3Buffer).first(written));
}

void TMP3Out::FlushEncoder() {
    if (FParallel) {
        FParallel->Finish();
        FParallel.reset();
        return;
    }
    std::uint32_t written = 0;
    beDeinitStream(FEncoderStream, FMP3Buffer, written);
    WriteMp3(std::span(FMP3Buffer).first(written));
}

bool TMP3Out::DoOutput(bool abort) {
    if (!FCanOutput)
        return true;
    if (abort)
        return false;
    const TEndWorkersOnFailure endWorkersOnFailure(FParallel);
    bool endOfInput = false;
    std::size_t samples = 0;
    if (FInputBuffer.empty()) {
        const std::uint32_t bytes =
            FInput->GatherData(FPCMBuffer.data(), FPCMBufferSize, endOfInput);
        if (bytes == 0)
            return false;
        samples = bytes / 2;
    } else {
        const auto size = static_cast<std::uint32_t>(FInputBuffer.size());
        const std::uint32_t bytes = FInput->GatherData(FInputBuffer.data(), size, endOfInput);
        if (bytes == 0)
            return false;
        samples = ToEncoderSamples(std::span(FInputBuffer).first(bytes), FInputBytesPerSample,
                                   FDownmixToMono, FPCMBuffer);
    }
    EncodeChunk(std::span(FPCMBuffer).first(samples));
    if (FOnChunkEncoded)
        FOnChunkEncoded();
    return !endOfInput;
}

void TMP3Out::Done() {
    const TEndWorkersOnFailure endWorkersOnFailure(FParallel);
    FlushEncoder();
    WriteHeldMp3();
    WriteId3v1Block();
    WriteInfoFrameInPlace();
    FStream.reset();
    CloseEncoderStream();
    if (FEncoderConfig.EnableVBR != 0 && !FFileName.empty())
        beWriteVBRHeader(FFileName);
    FreeBuffers();
    FInput->Flush();
}

void TMP3Out::WriteToStream(const void* data, std::size_t count) {
    if (count == 0)
        return;
    const auto wanted = static_cast<std::int32_t>(count);
    if (FStream->Write(data, wanted) != wanted) {
        // A write that stores nothing without failing leaves no error number.
        const int error = LastSystemError();
        throw EAuException(error != 0 ? SystemErrorMessage(error)
                                      : std::string("The MP3 file could not be written in full"));
    }
}

double TMP3Out::EncodedSeconds() const {
    const std::uint32_t rate = FEncoderConfig.SampleRate;
    return rate == 0 ? 0.0 : static_cast<double>(FEncodedSamples) / rate;
}

void TMP3Out::WriteMp3(std::span<const std::uint8_t> mp3) {
    if (!FTally) {
        WriteToStream(mp3.data(), mp3.size());
        return;
    }
    FTally->Add(mp3);
    if (FInfoFrameAt >= 0) {
        WriteToStream(mp3.data(), mp3.size());
        return;
    }
    FHeldMp3.insert(FHeldMp3.end(), mp3.begin(), mp3.end());
    if (const auto header = FTally->FirstHeader()) {
        const auto size = InfoFrameSize(*header);
        if (!size)
            throw EAuException("The encoder wrote a frame the information frame cannot describe");
        FInfoFrameAt = FStream->Position();
        const std::vector<std::uint8_t> reserved(*size, 0);
        WriteToStream(reserved.data(), reserved.size());
        WriteHeldMp3();
    }
}

void TMP3Out::WriteHeldMp3() {
    WriteToStream(FHeldMp3.data(), FHeldMp3.size());
    FHeldMp3.clear();
}

// Built once the stream is complete, from the frames as they were written;
// the encoder's samples are counted at the input's rate, the frames at the
// stream's, which differ when the encoder resamples.
void TMP3Out::WriteInfoFrameInPlace() {
    if (!FTally || FInfoFrameAt < 0)
        return;
    const auto stream = ParseMp3FrameHeader(*FTally->FirstHeader());
    const std::uint64_t inputRate = FEncoderConfig.SampleRate;
    std::uint64_t samples = FEncodedSamples;
    if (stream && inputRate != 0 && stream->SampleRate != inputRate)
        samples = (FEncodedSamples * stream->SampleRate + inputRate / 2) / inputRate;
    const std::vector<std::uint8_t> frame = BuildInfoFrame(*FTally, kEncoderDelaySamples, samples);
    if (frame.empty())
        throw EAuException("The information frame could not be built for this stream");
    const std::int64_t end = FStream->Position();
    FStream->Seek(FInfoFrameAt, TSeekOrigin::soBeginning);
    WriteToStream(frame.data(), frame.size());
    FStream->Seek(end, TSeekOrigin::soBeginning);
    FTally.reset();
}

// The output's block (layout in Id3v1Block.h) carries no track number and
// genre 0, and a year only when it has exactly four digits; the tag object's
// own block differs on purpose, and both stay as files already written hold
// them. With WriteId3v1TrackAndGenre it carries the track and the genre as
// the tag object's block does.
void TMP3Out::WriteId3v1Block() {
    const TId3v1Tags& tags = *Id3v1Tags();
    id3v1::Block block{};
    id3v1::PutBytes(block, id3v1::kMagic, id3v1::kMagicText);
    id3v1::PutBytes(block, id3v1::kTitle, SystemToLatin1(tags.Title()));
    id3v1::PutBytes(block, id3v1::kArtist, SystemToLatin1(tags.Artist()));
    id3v1::PutBytes(block, id3v1::kAlbum, SystemToLatin1(tags.Album()));
    const std::string year = std::to_string(tags.Year());
    if (tags.Year() != 0 && year.size() == id3v1::kYear.size)
        id3v1::PutBytes(block, id3v1::kYear, year);
    const bool withTrack = FWriteId3v1TrackAndGenre && tags.Track() != 0;
    id3v1::PutBytes(block, withTrack ? id3v1::kShortComment : id3v1::kLongComment,
                    SystemToLatin1(tags.Comment()));
    if (withTrack)
        block[id3v1::kTrackOffset] = tags.Track();  // after the zero byte that marks it
    if (FWriteId3v1TrackAndGenre)
        block[id3v1::kGenreOffset] = tags.GenreId();
    WriteToStream(block.data(), block.size());
}

void TMP3Out::WriteLeadingId3v2Tag() {
    if (!FWriteId3v2Tag)
        return;
    const TId3v2Tags& tags = *Id3v2Tags();
    const TId3v2TextFrame frames[] = {
        {"TIT2", WideToUtf8(tags.Title())},   {"TPE1", WideToUtf8(tags.Artist())},
        {"TALB", WideToUtf8(tags.Album())},   {"TDRC", WideToUtf8(SystemToWide(tags.Year()))},
        {"TCON", WideToUtf8(tags.Genre())},   {"TRCK", WideToUtf8(SystemToWide(tags.Track()))},
        {"COMM", WideToUtf8(tags.Comment())},
    };
    const std::vector<std::uint8_t> tag =
        BuildId3v24TextTag(frames, FCoverPicture ? &*FCoverPicture : nullptr);
    if (tag.empty())
        throw EAuException("The ID3v2 tag is too large");
    WriteToStream(tag.data(), tag.size());
}

void TMP3Out::CloseEncoderStream() {
    if (FEncoderStream != 0)
        beCloseStream(FEncoderStream);
    FEncoderStream = 0;
}

void TMP3Out::FreeBuffers() {
    FPCMBuffer = {};
    FInputBuffer = {};
    FMP3Buffer = {};
    FPCMBufferSize = 0;
    FMP3BufferSize = 0;
}
