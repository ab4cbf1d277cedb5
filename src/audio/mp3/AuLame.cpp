#include "audio/mp3/AuLame.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <exception>
#include <limits>
#include <string>

#include "audio/mp3/ChannelDownmix.h"
#include "audio/mp3/EncodeTrace.h"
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

constexpr std::array<std::uint32_t, 14> kMpeg1BitRates = {32,  40,  48,  56,  64,  80,  96,
                                                          112, 128, 160, 192, 224, 256, 320};
constexpr std::array<std::uint32_t, 14> kMpeg2BitRates = {8,  16, 24, 32,  40,  48,  56,
                                                          64, 80, 96, 112, 128, 144, 160};
constexpr std::array<std::uint32_t, 9> kMpegSampleRates = {8000,  11025, 12000, 16000, 22050,
                                                           24000, 32000, 44100, 48000};
constexpr std::uint32_t kLowestMpeg1SampleRate = 32000;

std::string RateList(std::span<const std::uint32_t> rates) {
    std::string text;
    for (const std::uint32_t rate : rates) {
        if (!text.empty())
            text += ", ";
        text += std::to_string(rate);
    }
    return text;
}

// The samples the encoder library puts in front of the input at every rate
// and channel count (its look-ahead and filter-bank delay); the decoder's own
// delay comes on top and decoders account for it themselves.
constexpr std::uint32_t kEncoderDelaySamples = 576;

// Encoder chunks gathered at once from the input when the stretches are
// encoded by workers.
constexpr std::uint32_t kParallelGatherChunks = 16;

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

// A chunk or a flush the encoder refused would be missing from a file the
// run reports as converted; it ends the run, as a refused configuration does.
void CheckEncoderResult(TBEErr code) {
    if (code != BE_ERR_SUCCESSFUL)
        throw EAuException("LAME Error: " + std::to_string(code));
}

}  // namespace

std::uint32_t BitRateKbps(TMP3BitRate bitRate) {
    const auto ordinal = static_cast<std::size_t>(bitRate);
    return ordinal < kBitRateKbps.size() ? kBitRateKbps[ordinal] : kOtherBitRateKbps;
}

std::span<const std::uint32_t> Mpeg1BitRates() {
    return kMpeg1BitRates;
}

std::span<const std::uint32_t> Mpeg2BitRates() {
    return kMpeg2BitRates;
}

std::span<const std::uint32_t> BitRatesForSampleRate(std::uint32_t sampleRate) {
    return sampleRate >= kLowestMpeg1SampleRate ? Mpeg1BitRates() : Mpeg2BitRates();
}

bool IsMpegSampleRate(std::uint32_t sampleRate) {
    return std::find(kMpegSampleRates.begin(), kMpegSampleRates.end(), sampleRate) !=
           kMpegSampleRates.end();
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
    MarkEncodeTrace("output-made");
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
    const std::string message =
        "The MP3 encoder takes one or two channels; the input has " + std::to_string(channels);
    if (channels < 1)
        AbandonPrepare(message);
    if (channels > 2 && !(FDownmixToStereo && !DownmixShares(channels).empty())) {
        FStream.reset();
        FBusy = false;
        FInput->Flush();
        throw EMp3ChannelCount(message);
    }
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
    // The encoder lowers the sample rate to suit a low lowpass frequency (and
    // then the bit rate to suit the rate); a lowpass alone keeps the input's.
    const bool keepRate = FLowpassHz != 0 && IsMpegSampleRate(sampleRate);
    config.ReSampleRate = FOutputSampleRate != 0 ? FOutputSampleRate : keepRate ? sampleRate : 0;
    config.SampleRate = sampleRate;
    std::int32_t mode = channels == 1 ? BE_MODE_MONO : static_cast<std::int32_t>(FMode);
    if (mode == mmDual)
        mode = mmStereo;
    config.Mode = mode;
    config.Bitrate = FExactBitRateKbps != 0 ? FExactBitRateKbps : BitRateKbps(FBitRate);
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
    config.Quality = FQuality >= 0 && FQuality <= 9
                         ? BE_QUALITY(static_cast<std::uint8_t>(FQuality))
                         : std::uint16_t{0};
    config.LowpassHz = FLowpassHz;
}

void TMP3Out::CheckEncodingChoices() {
    // Copied out: a field of the packed record may not be bound to a reference.
    const std::uint32_t inputRate = FEncoderConfig.SampleRate;
    const std::uint32_t rate = FOutputSampleRate != 0 ? FOutputSampleRate : inputRate;
    if (FOutputSampleRate != 0 && !IsMpegSampleRate(FOutputSampleRate))
        AbandonPrepare("An MP3 cannot have a sample rate of " + std::to_string(FOutputSampleRate) +
                       " Hz; its rates are " + RateList(kMpegSampleRates) + " Hz");
    if (FExactBitRateKbps != 0 && FEncoderConfig.EnableVBR == 0) {
        const std::span<const std::uint32_t> rates = BitRatesForSampleRate(rate);
        if (std::find(rates.begin(), rates.end(), FExactBitRateKbps) == rates.end()) {
            const char* version = rate >= kLowestMpeg1SampleRate ? "MPEG-1" : "MPEG-2";
            AbandonPrepare(std::string(version) + " at " + std::to_string(rate) +
                           " Hz has no bit rate of " + std::to_string(FExactBitRateKbps) +
                           " kbit/s; its rates are " + RateList(rates) + " kbit/s");
        }
    }
}

void TMP3Out::AbandonPrepare(const std::string& message) {
    FStream.reset();
    FBusy = false;
    FInput->Flush();
    throw EAuException(message);
}

void TMP3Out::Prepare() {
    const TEncodeTraceSpan traced("prepare-start", "prepare-end");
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
    FDownmixChannels = channels > 2 ? channels : 0;
    const std::uint32_t encoderInput = channels > 2 ? 2 : channels;
    FillEncoderConfig(FInput->GetSampleRate(), encoderInput);
    CheckEncodingChoices();

    FParallel.reset();
    CloseEncoderStream();  // left open by a run that failed part-way
    std::uint32_t samples = 0;
    const TBEErr code = beInitStream(FEncoderConfig, samples, FMP3BufferSize, FEncoderStream);
    if (code != BE_ERR_SUCCESSFUL) {
        FEncoderStream = 0;
        AbandonPrepare("LAME Error: " + std::to_string(code));
    }
    FInputBytesPerSample = (bitsPerSample + 7) / 8;
    FDownmixToMono = channels == 2 && FEncoderConfig.Mode == BE_MODE_MONO;
    SizeGatherBuffers(channels * samples);
    FReplayGain.reset();
    EndLoudnessMeter();
    FId3v2TagSize = 0;
    FMP3Buffer.assign(FMP3BufferSize, 0);
    FTally.reset();
    FHeldMp3.clear();
    FInfoFrameAt = -1;
    FJoinedVbrHeader = false;
    FEncodedSamples = 0;
    // A variable rate gets the encoder's own header, written after the file is closed.
    if (FWriteInfoFrame && FEncoderConfig.EnableVBR == 0)
        FTally = std::make_unique<TMp3StreamTally>();
    try {
        if (FWriteReplayGain) {
            const std::uint32_t meterChannels = FEncoderConfig.Mode == BE_MODE_MONO ? 1 : 2;
            const std::uint32_t meterRate = FEncoderConfig.SampleRate;
            FLoudness = std::make_unique<TLoudnessMeter>(meterChannels, meterRate);
            FLoudnessThread = std::make_unique<TSampleConsumerThread>(
                [meter = FLoudness.get()](std::span<const std::int16_t> samples) {
                    meter->Add(samples);
                });
        }
        WriteLeadingId3v2Tag();
        StartParallelEncoding();
    } catch (...) {
        EndLoudnessMeter();
        CloseEncoderStream();
        FreeBuffers();
        FStream.reset();
        FBusy = false;
        FInput->Flush();
        throw;
    }
}

void TMP3Out::SizeGatherBuffers(std::uint32_t bytes) {
    FPCMBufferSize = bytes;
    const std::uint32_t channels = FInput->GetChannels();
    // 16-bit input of the encoder's channel count is gathered straight into
    // the chunk buffer; any other layout is gathered as the same number of
    // sample frames and converted.
    FPCMBuffer.assign(FPCMBufferSize / 2, 0);
    const std::uint32_t frames = FPCMBufferSize / (2 * channels);
    if (FInputBytesPerSample != 2 || FDownmixToMono || FDownmixChannels != 0)
        FInputBuffer.assign(std::size_t{frames} * channels * FInputBytesPerSample, 0);
    else
        FInputBuffer.clear();
    FUnmixedBuffer.assign(FDownmixChannels != 0 ? std::size_t{frames} * channels : 0, 0);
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

bool TMP3Out::AtMostOneStretch() const {
    // An input that tells its length and is at most one stretch long, for
    // either frame size (MPEG-1, or MPEG-2 and 2.5), is one stream's work:
    // the first stretch is the single stream's bytes anyway, so the run's
    // own stream encodes it, without a trial encode and a second stream.
    for (const std::uint32_t frameSamples : {1152u, 576u}) {
        const std::uint64_t frames = InputFrames(frameSamples);
        if (frames == 0 || frames > StretchFramesForRate(FEncoderConfig.SampleRate, frameSamples))
            return false;
    }
    return true;
}

void TMP3Out::StartParallelEncoding() {
    const std::uint32_t workers = WorkerCount();
    // Frames of a constant rate without the bit reservoir are joined as they
    // are. Frames of a variable rate (with or without the reservoir) are
    // taken apart and packed again at the join, and the header over the
    // whole stream is completed from the joined frames. The reservoir at a
    // constant rate or an average rate stays on one stream: repacking would
    // change its frames' rates.
    const bool resamples = FEncoderConfig.ReSampleRate != 0 &&
                           FEncoderConfig.ReSampleRate != FEncoderConfig.SampleRate;
    const bool plainFrames = FEncoderConfig.EnableVBR == 0 && FEncoderConfig.VbrAbrKbps == 0 &&
                             FEncoderConfig.NoRes != 0;
    // The header is completed in the named file, as the encoder writes its own.
    const bool variableRate = FEncoderConfig.EnableVBR != 0 && FEncoderConfig.VbrAbrKbps == 0 &&
                              FEncoderConfig.VbrMethod != BE_VBR_METHOD_ABR && !FFileName.empty();
    if (workers <= 1 || resamples || !(plainFrames || variableRate) || AtMostOneStretch())
        return;
    const std::uint32_t channels = FEncoderConfig.Mode == BE_MODE_MONO ? 1 : 2;
    // The stretches' streams write no header of their own: the run's one
    // header describes the joined stream.
    TBEConfig stretchConfig = FEncoderConfig;
    stretchConfig.WriteVBRHeader = 0;
    // With the reservoir, a stretch whose frames do not fit at their join is
    // encoded again without it.
    TLameStretchStreams streamKinds = LameStretchStreamsWithRefit(stretchConfig, workers);
    TMp3StreamFactory streams = std::move(streamKinds.Streams);
    TMp3StreamFactory refit;
    if (variableRate && FEncoderConfig.NoRes == 0)
        refit = std::move(streamKinds.Refit);
    // A stream that resamples cuts its frames where the input's frame grid
    // does not fall; the trial encode tells.
    MarkEncodeTrace("probe-start");
    auto layout = ProbeStretchLayout(streams, FEncoderConfig.SampleRate, channels, variableRate);
    MarkEncodeTrace("probe-end");
    if (!layout)
        return;
    // The stretches get shorter towards the end of an input whose length is
    // known, so that the workers finish together.
    layout->TotalFrames = InputFrames(layout->FrameSamples);
    // An input of one stretch is one stream's work anyway; at a variable
    // rate it keeps the encoder's own frames and header.
    if (variableRate && layout->TotalFrames != 0 && layout->TotalFrames <= layout->StretchFrames)
        return;
    if (variableRate && !ReserveJoinedVbrHeader())
        return;
    layout->RepackWithReservoir = FEncoderConfig.NoRes == 0;
    FParallel = std::make_unique<TParallelMp3Encoder>(
        *layout, workers, std::move(streams),
        [this](std::span<const std::uint8_t> mp3) { WriteMp3(mp3); }, std::move(refit));
    // Every stretch opens its own stream; the run's own one is not used.
    CloseEncoderStream();
    // The workers take samples in pieces of any length, so the input is
    // read in larger ones: each gather costs its own calls down the input's
    // chain, which the reading, ahead of every worker, pays alone.
    SizeGatherBuffers(FPCMBufferSize * kParallelGatherChunks);
}

bool TMP3Out::ReserveJoinedVbrHeader() {
    // The run's own stream, flushed with no input, writes the room of its
    // header first (a frame of its header's size, all zero after the frame
    // header) and a few frames; closed, it leaves the header with the
    // encoder's fields for these settings, which Done completes with the
    // totals of the joined frames.
    std::uint32_t written = 0;
    CheckEncoderResult(beDeinitStream(FEncoderStream, FMP3Buffer, written));
    const auto flushed = std::span<const std::uint8_t>(FMP3Buffer).first(written);
    CloseEncoderStream();
    const auto frames = SplitMp3Frames(flushed);
    const std::size_t room = frames && frames->size() > 1 ? frames->front().Header.FrameBytes : 0;
    const auto roomPayload = flushed.first(room).subspan(std::min(room, kMp3FrameHeaderBytes));
    if (room == 0 || std::any_of(roomPayload.begin(), roomPayload.end(),
                                 [](std::uint8_t byte) { return byte != 0; })) {
        // No header to complete: the run goes on one fresh stream.
        std::uint32_t samples = 0;
        const TBEErr code = beInitStream(FEncoderConfig, samples, FMP3BufferSize, FEncoderStream);
        if (code != BE_ERR_SUCCESSFUL)
            FEncoderStream = 0;
        CheckEncoderResult(code);
        return false;
    }
    FTally = std::make_unique<TMp3StreamTally>();
    FHeldMp3.clear();
    // The room is kept as the encoder writes it, a frame header and zeros:
    // the Windows library finds the frame to fill by its header.
    FInfoFrameAt = FStream->Position();
    WriteToStream(flushed.data(), room);
    FJoinedVbrHeader = true;
    FJoinedVbrHeaderBytes = room;
    return true;
}

std::size_t TMP3Out::ConvertGatheredInput(std::uint32_t bytes) {
    const auto gathered = std::span(FInputBuffer).first(bytes);
    if (FDownmixChannels == 0)
        return ToEncoderSamples(gathered, FInputBytesPerSample, FDownmixToMono, FPCMBuffer);
    const std::size_t unmixed =
        ToEncoderSamples(gathered, FInputBytesPerSample, false, FUnmixedBuffer);
    return DownmixSamples(std::span(FUnmixedBuffer).first(unmixed), FDownmixChannels,
                          FEncoderConfig.Mode == BE_MODE_MONO, FPCMBuffer);
}

void TMP3Out::EncodeChunk(std::span<std::int16_t> samples) {
    // Measured in the order of the input, chunk by chunk, on a thread of the
    // meter's own: the value is the same whatever the number of encoder workers.
    if (FLoudnessThread)
        FLoudnessThread->Add(samples);
    FEncodedSamples += samples.size() / (FEncoderConfig.Mode == BE_MODE_MONO ? 1 : 2);
    if (FParallel) {
        FParallel->Write(samples);
        return;
    }
    std::uint32_t written = 0;
    CheckEncoderResult(beEncodeChunk(FEncoderStream, samples, FMP3Buffer, written));
    WriteMp3(std::span(FMP3Buffer).first(written));
}

void TMP3Out::FlushEncoder() {
    if (FParallel) {
        FParallel->Finish();
        FParallel.reset();
        return;
    }
    std::uint32_t written = 0;
    CheckEncoderResult(beDeinitStream(FEncoderStream, FMP3Buffer, written));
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
        samples = ConvertGatheredInput(bytes);
    }
    if (FEncodedSamples == 0)
        MarkEncodeTrace("read-first");
    EncodeChunk(std::span(FPCMBuffer).first(samples));
    if (FOnChunkEncoded)
        FOnChunkEncoded();
    if (endOfInput)
        MarkEncodeTrace("read-end");
    return !endOfInput;
}

void TMP3Out::Done() {
    const TEndWorkersOnFailure endWorkersOnFailure(FParallel);
    MarkEncodeTrace("finish-start");
    FlushEncoder();
    MarkEncodeTrace("finish-end");
    WriteHeldMp3();
    WriteId3v1Block();
    if (FLoudnessThread) {
        FLoudnessThread->Finish();
        FReplayGain = ReplayGainOf(*FLoudness);
    }
    EndLoudnessMeter();
    WriteInfoFrameInPlace();
    WriteMeasuredId3v2Tag();
    FStream.reset();
    CloseEncoderStream();
    // A header that a failed read or write kept out leaves the reserved
    // first frame empty: the file is not the one the run made.
    if (FEncoderConfig.EnableVBR != 0 && !FFileName.empty()) {
        if (FJoinedVbrHeader)
            LeaveVbrHeaderOfNoInput();
        if (beWriteVBRHeader(FFileName) == BE_ERR_ENCODER)
            throw EAuException("The VBR header could not be written into the MP3 file");
        if (FJoinedVbrHeader)
            CompleteJoinedVbrHeader();
        else
            PutReplayGainIntoVbrHeader();
    }
    FTally.reset();
    FJoinedVbrHeader = false;
    FreeBuffers();
    FInput->Flush();
    MarkEncodeTrace("done");
    WriteEncodeTrace();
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
    if (!FTally || FInfoFrameAt < 0 || FJoinedVbrHeader)
        return;
    const auto stream = ParseMp3FrameHeader(*FTally->FirstHeader());
    const std::uint64_t inputRate = FEncoderConfig.SampleRate;
    std::uint64_t samples = FEncodedSamples;
    if (stream && inputRate != 0 && stream->SampleRate != inputRate)
        samples = (FEncodedSamples * stream->SampleRate + inputRate / 2) / inputRate;
    std::vector<std::uint8_t> frame = BuildInfoFrame(*FTally, kEncoderDelaySamples, samples);
    if (!frame.empty() && FReplayGain)
        PutInfoFrameReplayGain(frame, FReplayGain->GainDb, FReplayGain->Peak);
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
    if (!FWriteId3v2Tag && !FWriteReplayGain)
        return;
    // While the run measures, the ReplayGain frames hold values of the
    // longest length, so the tag with the measured ones fits their room.
    const std::vector<std::uint8_t> tag = BuildId3v2Tag(std::nullopt, FWriteReplayGain);
    if (tag.empty())
        throw EAuException("The ID3v2 tag is too large");
    WriteToStream(tag.data(), tag.size());
    FId3v2TagSize = tag.size();
}

std::vector<std::uint8_t> TMP3Out::BuildId3v2Tag(const std::optional<TReplayGain>& gain,
                                                 bool placeholder) const {
    const TId3v2Tags& tags = *Id3v2Tags();
    std::vector<TId3v2TextFrame> frames = {
        {"TIT2", WideToUtf8(tags.Title())},   {"TPE1", WideToUtf8(tags.Artist())},
        {"TALB", WideToUtf8(tags.Album())},   {"TDRC", WideToUtf8(SystemToWide(tags.Year()))},
        {"TCON", WideToUtf8(tags.Genre())},   {"TRCK", WideToUtf8(SystemToWide(tags.Track()))},
        {"COMM", WideToUtf8(tags.Comment())},
    };
    if (placeholder || gain) {
        const std::string gainText =
            placeholder ? std::string(kLongestGainText, '0') : ReplayGainText(gain->GainDb);
        const std::string peakText =
            placeholder ? std::string(kLongestPeakText, '0') : ReplayPeakText(gain->Peak);
        frames.push_back(Id3v2UserTextFrame("REPLAYGAIN_TRACK_GAIN", gainText));
        frames.push_back(Id3v2UserTextFrame("REPLAYGAIN_TRACK_PEAK", peakText));
    }
    return BuildId3v24TextTag(frames, FCoverPicture ? &*FCoverPicture : nullptr);
}

void TMP3Out::WriteMeasuredId3v2Tag() {
    if (!FWriteReplayGain || FId3v2TagSize == 0)
        return;
    std::vector<std::uint8_t> tag = BuildId3v2Tag(FReplayGain, false);
    if (!PadId3v24Tag(tag, FId3v2TagSize))
        throw EAuException("The ID3v2 tag with the ReplayGain does not fit its room");
    const std::int64_t end = FStream->Position();
    FStream->Seek(0, TSeekOrigin::soBeginning);
    WriteToStream(tag.data(), tag.size());
    FStream->Seek(end, TSeekOrigin::soBeginning);
}

void TMP3Out::PutReplayGainIntoVbrHeader() {
    if (!FReplayGain || FId3v2TagSize == 0)
        return;
    // The header is the first frame after the tag; the longest frame of
    // Layer III (320 kbit/s at 8 kHz, MPEG-2.5) is under 3 KiB.
    constexpr std::size_t kMostFrameBytes = 2880;
    const std::unique_ptr<TAuFileStream> file =
        OpenNamedAuFileStream(FWideFileName, fmOpenReadWrite);
    std::vector<std::uint8_t> frame(kMostFrameBytes, 0);
    const auto at = static_cast<std::int64_t>(FId3v2TagSize);
    file->Seek(at, TSeekOrigin::soBeginning);
    const std::int32_t read = file->Read(frame.data(), static_cast<std::int32_t>(frame.size()));
    frame.resize(read > 0 ? static_cast<std::size_t>(read) : 0);
    if (!PutInfoFrameReplayGain(frame, FReplayGain->GainDb, FReplayGain->Peak))
        return;
    file->Seek(at, TSeekOrigin::soBeginning);
    const auto size = static_cast<std::int32_t>(frame.size());
    if (file->Write(frame.data(), size) != size)
        throw EAuException("The ReplayGain could not be written into the MP3 file");
}

void TMP3Out::LeaveVbrHeaderOfNoInput() {
    // The header the encoder writes belongs to the stream opened and closed
    // last (on Windows the library keeps the last opened one), so it is made
    // here, after every stretch's stream is closed.
    THBEStream stream = 0;
    std::uint32_t samples = 0;
    std::uint32_t bytes = 0;
    if (beInitStream(FEncoderConfig, samples, bytes, stream) != BE_ERR_SUCCESSFUL)
        throw EAuException("The VBR header could not be written into the MP3 file");
    std::vector<std::uint8_t> flushed(bytes, 0);
    std::uint32_t written = 0;
    const TBEErr code = beDeinitStream(stream, flushed, written);
    beCloseStream(stream);
    CheckEncoderResult(code);
}

void TMP3Out::CompleteJoinedVbrHeader() {
    const std::unique_ptr<TAuFileStream> file =
        OpenNamedAuFileStream(FWideFileName, fmOpenReadWrite);
    std::vector<std::uint8_t> frame(FJoinedVbrHeaderBytes, 0);
    file->Seek(FInfoFrameAt, TSeekOrigin::soBeginning);
    const std::int32_t read = file->Read(frame.data(), static_cast<std::int32_t>(frame.size()));
    // The joined frames are counted at the input's rate: the stream never
    // resamples.
    const auto header = ParseMp3FrameHeader(frame);
    if (read != static_cast<std::int32_t>(frame.size()) || !header ||
        header->FrameBytes != frame.size() ||
        !PutInfoFrameTotals(frame, *FTally, kEncoderDelaySamples, FEncodedSamples))
        throw EAuException("The VBR header could not be written into the MP3 file");
    if (FReplayGain)
        PutInfoFrameReplayGain(frame, FReplayGain->GainDb, FReplayGain->Peak);
    file->Seek(FInfoFrameAt, TSeekOrigin::soBeginning);
    const auto size = static_cast<std::int32_t>(frame.size());
    if (file->Write(frame.data(), size) != size)
        throw EAuException("The VBR header could not be written into the MP3 file");
}

void TMP3Out::CloseEncoderStream() {
    if (FEncoderStream != 0)
        beCloseStream(FEncoderStream);
    FEncoderStream = 0;
}

void TMP3Out::EndLoudnessMeter() {
    FLoudnessThread.reset();
    FLoudness.reset();
}

void TMP3Out::FreeBuffers() {
    FPCMBuffer = {};
    FInputBuffer = {};
    FMP3Buffer = {};
    FPCMBufferSize = 0;
    FMP3BufferSize = 0;
}
