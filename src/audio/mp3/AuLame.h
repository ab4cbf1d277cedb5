// The MP3 file output: PCM blocks of the input go through the encoder library
// interface (LameEnc.h) into an MP3 file that ends with a 128-byte ID3v1 block.
//
// One run: Prepare creates the file, starts the input and opens an encoder
// stream; each DoOutput gathers one chunk of PCM from the input, encodes it
// and appends the MP3 bytes; Done appends the flushed frames and the ID3v1
// block, closes the file and the encoder stream, puts the VBR header into the
// first frame for VBR output and ends the input's read cycle.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "audio/AuTaggedFileOut.h"
#include "audio/mp3/LameEnc.h"
#include "audio/mp3/LoudnessMeter.h"
#include "audio/mp3/SampleConsumerThread.h"
#include "runtime/PublishedProperties.h"

class TMp3StreamTally;
class TParallelMp3Encoder;

enum TMP3BitRate : std::uint8_t {
    mbrAuto,
    mbr32,
    mbr40,
    mbr48,
    mbr56,
    mbr64,
    mbr80,
    mbr96,
    mbr112,
    mbr128,
    mbr144,
    mbr160,
    mbr192,
    mbr224,
    mbr256,
    mbr320,
};

enum TMP3Mode : std::uint8_t { mmStereo, mmJointStereo, mmDual, mmMono };

enum TMP3Quality : std::uint8_t {
    mp3ql0,
    mp3ql1,
    mp3ql2,
    mp3ql3,
    mp3ql4,
    mp3ql5,
    mp3ql6,
    mp3ql7,
    mp3ql8,
    mp3ql9,
};

// The rate in kbps; mbrAuto is 0 and an ordinal outside the enumeration 128.
std::uint32_t BitRateKbps(TMP3BitRate bitRate);

// Converts interleaved PCM of the input's width (1 to 4 bytes a sample,
// little-endian; 8-bit unsigned, wider signed) into 16-bit encoder samples:
// 8-bit recentred, 24- and 32-bit rounded to the nearest 16-bit value. With
// downmixToMono two input channels become their rounded mean. A trailing
// partial sample or frame is dropped. Returns the samples written; output
// must have room for them.
std::size_t ToEncoderSamples(std::span<const std::uint8_t> input, unsigned bytesPerSample,
                             bool downmixToMono, std::span<std::int16_t> output);

// Prepare's refusal of an input of more than two channels that it does not
// mix (DownmixToStereo), so that a caller can say how it is converted.
class EMp3ChannelCount : public EAuException {
  public:
    using EAuException::EAuException;
};

// The constant bit rates (kbps) of MPEG-1, and of MPEG-2 and 2.5, ascending.
std::span<const std::uint32_t> Mpeg1BitRates();
std::span<const std::uint32_t> Mpeg2BitRates();
// The rates of the MPEG version a sample rate belongs to: MPEG-1 from 32 kHz up.
std::span<const std::uint32_t> BitRatesForSampleRate(std::uint32_t sampleRate);
// True for the sample rates an MPEG audio stream can have (8 to 48 kHz).
bool IsMpegSampleRate(std::uint32_t sampleRate);

// Published properties, in order: BitRate, Id3v1Tags (the output's own
// object; writing copies the given one into it), Mode, CRC, Copyright,
// Original, EnableBitReservoir, StrinctISO, VBRQuality, EnableVBR,
// AverageBitrate, MaximumBitrate, Threads. The table follows the component's own.
// "StrinctISO" keeps its spelling: it is the published name that callers use.
class TMP3Out : public TAuTaggedFileOut, public TPublished {
  public:
    explicit TMP3Out(TComponent* owner);
    ~TMP3Out() override;

    const TPropertyTable& ClassProperties() const override;

    TMP3BitRate BitRate() const { return FBitRate; }
    void SetBitRate(TMP3BitRate value) { FBitRate = value; }
    // Writing copies the given tag object into the output's own one.
    void SetId3v1Tags(const TId3v1Tags* value);
    TMP3Mode Mode() const { return FMode; }
    void SetMode(TMP3Mode value) { FMode = value; }
    bool CRC() const { return FCRC != 0; }
    void SetCRC(bool value) { FCRC = AsLongBool(value); }
    bool Copyright() const { return FCopyright != 0; }
    void SetCopyright(bool value) { FCopyright = AsLongBool(value); }
    bool Original() const { return FOriginal != 0; }
    void SetOriginal(bool value) { FOriginal = AsLongBool(value); }
    bool EnableBitReservoir() const { return FEnableBitReservoir; }
    void SetEnableBitReservoir(bool value) { FEnableBitReservoir = value; }
    bool StrinctISO() const { return FStrinctISO; }
    void SetStrinctISO(bool value) { FStrinctISO = value; }
    TMP3Quality VBRQuality() const { return FVBRQuality; }
    void SetVBRQuality(TMP3Quality value) { FVBRQuality = value; }
    bool EnableVBR() const { return FEnableVBR != 0; }
    void SetEnableVBR(bool value) { FEnableVBR = AsLongBool(value); }
    TMP3BitRate AverageBitrate() const { return FAverageBitrate; }
    void SetAverageBitrate(TMP3BitRate value) { FAverageBitrate = value; }
    TMP3BitRate MaximumBitrate() const { return FMaximumBitrate; }
    void SetMaximumBitrate(TMP3BitRate value) { FMaximumBitrate = value; }
    // Encoder workers: 1 is one encoder stream; 0 is one worker per available
    // processor; N is N workers, each encoding its own stretches of the input.
    // Several workers are used only where joining their stretches is exact: a
    // constant bit rate without bit reservoir, at the input's sample rate.
    // Otherwise, and for a negative value, one stream encodes as with 1.
    std::int32_t Threads() const { return FThreads; }
    void SetThreads(std::int32_t value) { FThreads = value; }
    // True: the file starts with a version-2.4 tag in UTF-8 of the title,
    // artist, album, year, genre, track and comment of Id3v2Tags (frames
    // TIT2, TPE1, TALB, TDRC, TCON, TRCK, COMM), in front of the frames; the ID3v1 block at the
    // end stays as it is. False (the default): no such tag.
    bool WriteId3v2Tag() const { return FWriteId3v2Tag; }
    void SetWriteId3v2Tag(bool value) { FWriteId3v2Tag = value; }
    // A front cover for the ID3v2 tag, written only when the tag is.
    void SetCoverPicture(TId3v2Picture picture) { FCoverPicture = std::move(picture); }

    // True: the ID3v1 block also carries the tag object's track number (after
    // a comment of at most 28 bytes, as the block with a track number does)
    // and its genre id. False (the default): no track and genre 0.
    bool WriteId3v1TrackAndGenre() const { return FWriteId3v1TrackAndGenre; }
    void SetWriteId3v1TrackAndGenre(bool value) { FWriteId3v1TrackAndGenre = value; }

    // True: a constant-rate file starts (after an ID3v2 tag, if any) with an
    // information frame that gives decoders the encoder's delay and padding,
    // so that they play exactly the input's samples. It is built from the
    // frames as they are written, so it is the same for any worker count.
    // A variable rate carries the encoder's own header instead.
    bool WriteInfoFrame() const { return FWriteInfoFrame; }
    void SetWriteInfoFrame(bool value) { FWriteInfoFrame = value; }

    // The constant bit rate in kbps, any rate of the MPEG version that the
    // MP3's sample rate selects (Mpeg1BitRates, Mpeg2BitRates); Prepare
    // refuses a rate that version lacks. 0 (the default): BitRate's rate.
    std::uint32_t ExactBitRateKbps() const { return FExactBitRateKbps; }
    void SetExactBitRateKbps(std::uint32_t value) { FExactBitRateKbps = value; }

    // The encoder's quality, 0 (best, slowest) to 9; -1 (the default): its own.
    std::int32_t Quality() const { return FQuality; }
    void SetQuality(std::int32_t value) { FQuality = value; }

    // The encoder's lowpass frequency in Hz; 0 (the default): its own choice,
    // which follows the bit rate.
    std::uint32_t LowpassHz() const { return FLowpassHz; }
    void SetLowpassHz(std::uint32_t value) { FLowpassHz = value; }

    // The MP3's sample rate, an MPEG rate the encoder resamples to; 0 (the
    // default): the input's, or the nearest the encoder can write.
    std::uint32_t OutputSampleRate() const { return FOutputSampleRate; }
    void SetOutputSampleRate(std::uint32_t value) { FOutputSampleRate = value; }

    // True: an input of 3 to 8 channels is mixed to stereo (ChannelDownmix.h
    // gives the layouts and coefficients), and on to mono when Mode is
    // mmMono. False (the default): such an input is refused (EMp3ChannelCount).
    bool DownmixToStereo() const { return FDownmixToStereo; }
    void SetDownmixToStereo(bool value) { FDownmixToStereo = value; }

    // True: the integrated loudness and the sample peak of the samples that
    // reach the encoder are measured over the whole run, and the file gets
    // the ID3v2 tag (as WriteId3v2Tag) with REPLAYGAIN_TRACK_GAIN and
    // REPLAYGAIN_TRACK_PEAK, and the peak and radio gain in its information
    // frame or variable-rate header. The tag is written first with room for
    // the values and filled in when the run ends.
    bool WriteReplayGain() const { return FWriteReplayGain; }
    void SetWriteReplayGain(bool value) { FWriteReplayGain = value; }
    // What the last run with WriteReplayGain measured; nothing when it
    // measured no loudness (silence, less than 0.4 s) or did not measure.
    std::optional<TReplayGain> MeasuredReplayGain() const { return FReplayGain; }

    // Called after each chunk of a run is encoded, on the thread that runs
    // the output: for showing progress. Set it while idle.
    using TChunkEncodedEvent = std::function<void()>;
    void SetOnChunkEncoded(TChunkEncodedEvent handler) { FOnChunkEncoded = std::move(handler); }
    // Seconds of input encoded so far in this run.
    double EncodedSeconds() const;

    // True while a run encodes on several workers (from Prepare to Done).
    bool EncodingInParallel() const { return FParallel != nullptr; }

    // The configuration record the last Prepare filled.
    const TBEConfig& EncoderConfig() const { return FEncoderConfig; }
    // Bytes of input one DoOutput gathers at most (0 between runs).
    std::uint32_t PCMBufferSize() const { return FPCMBufferSize; }

  protected:
    void Prepare() override;
    bool DoOutput(bool abort) override;
    void Done() override;

  private:
    // A 32-bit Boolean: true is -1.
    static std::int32_t AsLongBool(bool value) { return value ? -1 : 0; }

    void CheckInputFormat(std::uint32_t channels, std::uint32_t bitsPerSample);
    void FillEncoderConfig(std::uint32_t sampleRate, std::uint32_t channels);
    // Refuses what the encoder would not write as asked: a sample rate that
    // is not an MPEG rate, or a bit rate the version lacks.
    void CheckEncodingChoices();
    // Converts the gathered input into encoder samples in FPCMBuffer.
    std::size_t ConvertGatheredInput(std::uint32_t bytes);
    // Frees the file and ends the input's read cycle, then raises message.
    [[noreturn]] void AbandonPrepare(const std::string& message);
    // Writes all of the bytes to the file; a short write raises EAuException
    // with the system's text, so a truncated file is never taken for a result.
    void WriteToStream(const void* data, std::size_t count);
    // Writes encoded frames: straight to the file, or through the tally of
    // the information frame, whose place is kept in front of the first frame.
    void WriteMp3(std::span<const std::uint8_t> mp3);
    void WriteHeldMp3();
    void WriteInfoFrameInPlace();
    void WriteId3v1Block();
    void WriteLeadingId3v2Tag();
    // The ID3v2 tag: its text frames, and the ReplayGain frames when the
    // run measures it (with the longest values while they are not known).
    std::vector<std::uint8_t> BuildId3v2Tag(const std::optional<TReplayGain>& gain,
                                            bool placeholder) const;
    // Rewrites the tag at the start of the file, of the same length, with
    // the measured ReplayGain.
    void WriteMeasuredId3v2Tag();
    // Puts the ReplayGain into the encoder's variable-rate header, which the
    // encoder put into the first frame of the closed file.
    void PutReplayGainIntoVbrHeader();
    // A variable rate on several workers: keeps the room of the header in
    // front of the joined frames and leaves the encoder's header for these
    // settings to complete; false (with the run's own stream open again)
    // when the encoder writes no header.
    bool ReserveJoinedVbrHeader();
    // Opens, flushes and closes a stream of the run's settings with no input,
    // so that the encoder's header to write is one of these settings.
    void LeaveVbrHeaderOfNoInput();
    // Puts the totals of the joined frames and the ReplayGain into the
    // header the encoder wrote into the closed file.
    void CompleteJoinedVbrHeader();
    void CloseEncoderStream();
    void FreeBuffers();
    // Ends the meter's thread, then the meter.
    void EndLoudnessMeter();
    // The workers Threads asks for on this machine.
    std::uint32_t WorkerCount() const;
    // Sets up the workers when Threads asks for more than one and the
    // encoder's output can be joined exactly; otherwise leaves the one stream.
    void StartParallelEncoding();
    // Sizes the buffers that one gather of the input fills (bytes of 16-bit
    // samples of all channels) and those it is converted through.
    void SizeGatherBuffers(std::uint32_t bytes);
    // Frames of frameSamples that the input holds by its told size; 0 when it tells none.
    std::uint64_t InputFrames(std::uint32_t frameSamples) const;
    // Whether the input tells a length of at most one stretch.
    bool AtMostOneStretch() const;
    void EncodeChunk(std::span<std::int16_t> samples);
    void FlushEncoder();

    // Chunk buffer: encoder samples; the input's bytes land here directly
    // when they are 16-bit samples of the encoder's channel count.
    std::vector<std::int16_t> FPCMBuffer;
    std::uint32_t FPCMBufferSize = 0;
    TMP3BitRate FBitRate = mbr128;
    TBEConfig FEncoderConfig{};
    THBEStream FEncoderStream = 0;
    std::vector<std::uint8_t> FMP3Buffer;
    std::uint32_t FMP3BufferSize = 0;
    TMP3Quality FVBRQuality = mp3ql0;
    std::int32_t FCopyright = 0;
    std::int32_t FOriginal = -1;
    std::int32_t FEnableVBR = 0;
    std::int32_t FCRC = 0;
    TMP3Mode FMode = mmStereo;
    TMP3BitRate FAverageBitrate = mbrAuto;
    TMP3BitRate FMaximumBitrate = mbrAuto;
    bool FEnableBitReservoir = false;
    bool FStrinctISO = false;
    std::int32_t FThreads = 1;
    bool FWriteId3v2Tag = false;
    std::optional<TId3v2Picture> FCoverPicture;
    bool FWriteInfoFrame = false;
    bool FWriteId3v1TrackAndGenre = false;
    // A run that writes the information frame: the tally of the frames, the
    // frames held until the first header tells the frame's size, where the
    // frame goes (-1 until it is known), and the samples per channel encoded.
    std::unique_ptr<TMp3StreamTally> FTally;
    std::vector<std::uint8_t> FHeldMp3;
    std::int64_t FInfoFrameAt = -1;
    std::uint64_t FEncodedSamples = 0;
    // The run joins frames of a variable rate under a header of this size.
    bool FJoinedVbrHeader = false;
    std::size_t FJoinedVbrHeaderBytes = 0;
    TChunkEncodedEvent FOnChunkEncoded;
    std::unique_ptr<TParallelMp3Encoder> FParallel;

    // Input samples of another width or channel layout are gathered here
    // first and converted into FPCMBuffer.
    std::vector<std::uint8_t> FInputBuffer;
    unsigned FInputBytesPerSample = 2;
    bool FDownmixToMono = false;

    std::uint32_t FExactBitRateKbps = 0;
    std::int32_t FQuality = -1;
    std::uint32_t FLowpassHz = 0;
    std::uint32_t FOutputSampleRate = 0;
    bool FDownmixToStereo = false;
    bool FWriteReplayGain = false;
    // Channels of the input while a run mixes more than two to stereo (else
    // 0), and its samples as 16-bit samples before the mix.
    std::uint32_t FDownmixChannels = 0;
    std::vector<std::int16_t> FUnmixedBuffer;
    // The meter measures on a thread of its own (declared after the meter,
    // so that it ends first).
    std::unique_ptr<TLoudnessMeter> FLoudness;
    std::unique_ptr<TSampleConsumerThread> FLoudnessThread;
    std::optional<TReplayGain> FReplayGain;
    std::size_t FId3v2TagSize = 0;  // bytes of the tag written at the start
};
