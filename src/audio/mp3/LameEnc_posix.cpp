#include "audio/mp3/LameEnc.h"

#include <lame/lame.h>

#include <array>
#include <cstdarg>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "audio/mp3/LameLibrary.h"
#include "os/FileHandle.h"

namespace {

constexpr const char* kDefaultLameLibrary = "libmp3lame.so.0";
constexpr const char* kLameLibraryVariable = "RONDEL_LAME_LIBRARY";

// The encoder's entry points, typed from its public header and looked up by name.
struct TLameApi {
    decltype(&lame_init) init = nullptr;
    decltype(&lame_close) close = nullptr;
    decltype(&lame_set_errorf) setErrorf = nullptr;
    decltype(&lame_set_debugf) setDebugf = nullptr;
    decltype(&lame_set_msgf) setMsgf = nullptr;
    decltype(&lame_set_in_samplerate) setInSamplerate = nullptr;
    decltype(&lame_set_out_samplerate) setOutSamplerate = nullptr;
    decltype(&lame_set_num_channels) setNumChannels = nullptr;
    decltype(&lame_set_mode) setMode = nullptr;
    decltype(&lame_set_brate) setBrate = nullptr;
    decltype(&lame_set_VBR) setVBR = nullptr;
    decltype(&lame_set_VBR_q) setVBRQuality = nullptr;
    decltype(&lame_set_VBR_min_bitrate_kbps) setVBRMinKbps = nullptr;
    decltype(&lame_set_VBR_max_bitrate_kbps) setVBRMaxKbps = nullptr;
    decltype(&lame_set_VBR_mean_bitrate_kbps) setVBRMeanKbps = nullptr;
    decltype(&lame_set_error_protection) setErrorProtection = nullptr;
    decltype(&lame_set_copyright) setCopyright = nullptr;
    decltype(&lame_set_original) setOriginal = nullptr;
    decltype(&lame_set_bWriteVbrTag) setWriteVbrTag = nullptr;
    decltype(&lame_set_disable_reservoir) setDisableReservoir = nullptr;
    decltype(&lame_set_strict_ISO) setStrictISO = nullptr;
    decltype(&lame_init_params) initParams = nullptr;
    decltype(&lame_get_framesize) getFramesize = nullptr;
    decltype(&lame_encode_buffer) encodeMono = nullptr;
    decltype(&lame_encode_buffer_interleaved) encodeInterleaved = nullptr;
    decltype(&lame_encode_flush) encodeFlush = nullptr;
    decltype(&lame_get_lametag_frame) getLametagFrame = nullptr;
};

// Filled once by LookUpLameEntries and never changed after.
TLameApi& Api() {
    static TLameApi api;
    return api;
}

// Copies of the library beside the loaded one (TBELibraryCopy): copy c is
// slot c - 1. A loaded copy stays for the life of the process, so its entry
// points never dangle either.
struct TLameCopy {
    TDynLibHandle handle;
    TLameApi api;
    bool held = false;
};

struct TLameCopies {
    std::mutex lock;
    std::array<std::unique_ptr<TLameCopy>, BE_MOST_LIBRARY_COPIES> slots;
    std::size_t loaded = 0;
    bool loadFailed = false;  // a failed load is not tried again
};

TLameCopies& Copies() {
    static TLameCopies copies;
    return copies;
}

// The entry points of a copy, or nullptr when there is no such copy.
const TLameApi* ApiOf(TBELibraryCopy copy) {
    if (copy == 0)
        return &Api();
    TLameCopies& copies = Copies();
    std::lock_guard guard(copies.lock);
    if (copy > copies.loaded)
        return nullptr;
    return &copies.slots[copy - 1]->api;
}

// The encoder reports warnings and errors on standard error by default; the
// program's only channel is standard output, and failures come back as codes.
void IgnoreReport(const char*, va_list) {}

struct TLameCloser {
    const TLameApi* api = nullptr;
    void operator()(lame_global_flags* flags) const noexcept { api->close(flags); }
};
using TLameFlags = std::unique_ptr<lame_global_flags, TLameCloser>;

struct TLameStream {
    TBELibraryCopy copy = 0;
    const TLameApi* api = nullptr;  // the copy's entry points
    TLameFlags flags;
    int channels = 2;
    std::uint32_t samplesPerChunk = 0;  // 16-bit samples of all channels
    std::uint32_t maxBytes = 0;
    bool writeVbrHeader = false;
};

TStreamTable<std::shared_ptr<TLameStream>>& Streams() {
    static TStreamTable<std::shared_ptr<TLameStream>> table;
    return table;
}

// The header frame of the last closed VBR stream, until it is written.
struct TPendingVbrHeader {
    std::mutex lock;
    std::vector<std::uint8_t> frame;
};

TPendingVbrHeader& PendingVbrHeader() {
    static TPendingVbrHeader pending;
    return pending;
}

// A stream is used by one output at a time; the table lock only guards the
// lookup, so streams of different outputs encode in parallel.
std::shared_ptr<TLameStream> FindStream(THBEStream handle) {
    return Streams().Find(handle).value_or(nullptr);
}

bool IsSet(std::int32_t flag) {
    return flag != 0;
}

MPEG_mode EncoderMode(std::int32_t mode) {
    switch (mode) {
        case 1:
            return JOINT_STEREO;
        case 2:
            return DUAL_CHANNEL;
        case BE_MODE_MONO:
            return MONO;
        default:
            return STEREO;
    }
}

int KbpsValue(std::uint32_t kbps) {
    return kbps > static_cast<std::uint32_t>(std::numeric_limits<int>::max())
               ? -1
               : static_cast<int>(kbps);
}

// Bit-rate settings: CBR at Bitrate, or VBR (method 2) and ABR (method 4)
// between Bitrate and MaxBitrate, ABR aiming at VbrAbrKbps.
void ApplyRateSettings(const TLameApi& api, lame_global_flags* flags, const TBEConfig& config) {
    if (!IsSet(config.EnableVBR)) {
        api.setVBR(flags, vbr_off);
        api.setBrate(flags, KbpsValue(config.Bitrate));
        return;
    }
    if (config.VbrMethod == BE_VBR_METHOD_ABR) {
        api.setVBR(flags, vbr_abr);
        api.setVBRMeanKbps(flags, KbpsValue(config.VbrAbrKbps));
    } else {
        api.setVBR(flags, vbr_default);
        api.setVBRQuality(flags, config.VBRQuality);
    }
    if (config.Bitrate != 0)
        api.setVBRMinKbps(flags, KbpsValue(config.Bitrate));
    if (config.MaxBitrate != 0)
        api.setVBRMaxKbps(flags, KbpsValue(config.MaxBitrate));
}

bool ApplySettings(const TLameApi& api, lame_global_flags* flags, const TBEConfig& config,
                   int channels) {
    constexpr auto kMaxRate = static_cast<std::uint32_t>(std::numeric_limits<int>::max());
    if (config.SampleRate > kMaxRate || config.ReSampleRate > kMaxRate)
        return false;
    api.setErrorf(flags, IgnoreReport);
    api.setDebugf(flags, IgnoreReport);
    api.setMsgf(flags, IgnoreReport);
    api.setInSamplerate(flags, static_cast<int>(config.SampleRate));
    api.setOutSamplerate(flags, static_cast<int>(config.ReSampleRate));
    api.setNumChannels(flags, channels);
    api.setMode(flags, EncoderMode(config.Mode));
    ApplyRateSettings(api, flags, config);
    api.setErrorProtection(flags, IsSet(config.CRC));
    api.setCopyright(flags, IsSet(config.Copyright));
    api.setOriginal(flags, IsSet(config.Original));
    api.setWriteVbrTag(flags, IsSet(config.WriteVBRHeader));
    api.setDisableReservoir(flags, IsSet(config.NoRes));
    api.setStrictISO(flags, IsSet(config.StrictIso));
    return api.initParams(flags) >= 0;
}

// The worst case the encoder documents for one call: 1.25 bytes per sample of
// one channel plus 7200 bytes, which also covers a flush.
std::uint32_t MaxBytesFor(std::uint32_t samplesPerChannel) {
    return samplesPerChannel + samplesPerChannel / 4 + 7200;
}

int BufferSizeArgument(std::span<std::uint8_t> output) {
    constexpr auto kMax = static_cast<size_t>(std::numeric_limits<int>::max());
    return static_cast<int>(output.size() < kMax ? output.size() : kMax);
}

TBEErr EncodeResult(int result, std::uint32_t& written) {
    if (result >= 0) {
        written = static_cast<std::uint32_t>(result);
        return BE_ERR_SUCCESSFUL;
    }
    return result == -1 ? BE_ERR_BUFFER_TOO_SMALL : BE_ERR_ENCODER;
}

// The length of the ID3v2 tag that starts the file, 0 when there is none:
// the 10-byte header ("ID3", version, revision, flags, synchsafe size of
// what follows it), the size, and a 10-byte footer when flag 0x10 says so.
// Nothing when the file cannot be read: a read that fails is no file
// without a tag, and the header frame would then overwrite the tag.
std::optional<std::int64_t> Id3v2TagLength(int file) {
    constexpr std::int64_t kHeaderBytes = 10;
    constexpr std::uint8_t kFooterFlag = 0x10;
    std::array<std::uint8_t, kHeaderBytes> header{};
    if (FileSeek(file, 0, TFileSeekOrigin::fsoBeginning) != 0)
        return std::nullopt;
    const std::int64_t got = FileRead(file, header);
    if (got < 0)
        return std::nullopt;
    if (got != kHeaderBytes || header[0] != 'I' || header[1] != 'D' || header[2] != '3')
        return 0;
    std::int64_t size = 0;
    for (std::size_t i = 6; i < 10; ++i) {
        if (header[i] >= 0x80)
            return 0;
        size = (size << 7) | header[i];
    }
    const bool footer = (header[5] & kFooterFlag) != 0;
    return kHeaderBytes + size + (footer ? kHeaderBytes : 0);
}

}  // namespace

std::string LameLibraryName() {
    return EnvironmentValue(kLameLibraryVariable).value_or(kDefaultLameLibrary);
}

// The error names the library, and the system's loader searches where it
// always does.
std::string LameLibrarySearchNote() {
    return {};
}

namespace {

bool LookUpApi(const TDynLibHandle& library, TLameApi& api) {
    return LookUp(library, "lame_init", api.init) && LookUp(library, "lame_close", api.close) &&
           LookUp(library, "lame_set_errorf", api.setErrorf) &&
           LookUp(library, "lame_set_debugf", api.setDebugf) &&
           LookUp(library, "lame_set_msgf", api.setMsgf) &&
           LookUp(library, "lame_set_in_samplerate", api.setInSamplerate) &&
           LookUp(library, "lame_set_out_samplerate", api.setOutSamplerate) &&
           LookUp(library, "lame_set_num_channels", api.setNumChannels) &&
           LookUp(library, "lame_set_mode", api.setMode) &&
           LookUp(library, "lame_set_brate", api.setBrate) &&
           LookUp(library, "lame_set_VBR", api.setVBR) &&
           LookUp(library, "lame_set_VBR_q", api.setVBRQuality) &&
           LookUp(library, "lame_set_VBR_min_bitrate_kbps", api.setVBRMinKbps) &&
           LookUp(library, "lame_set_VBR_max_bitrate_kbps", api.setVBRMaxKbps) &&
           LookUp(library, "lame_set_VBR_mean_bitrate_kbps", api.setVBRMeanKbps) &&
           LookUp(library, "lame_set_error_protection", api.setErrorProtection) &&
           LookUp(library, "lame_set_copyright", api.setCopyright) &&
           LookUp(library, "lame_set_original", api.setOriginal) &&
           LookUp(library, "lame_set_bWriteVbrTag", api.setWriteVbrTag) &&
           LookUp(library, "lame_set_disable_reservoir", api.setDisableReservoir) &&
           LookUp(library, "lame_set_strict_ISO", api.setStrictISO) &&
           LookUp(library, "lame_init_params", api.initParams) &&
           LookUp(library, "lame_get_framesize", api.getFramesize) &&
           LookUp(library, "lame_encode_buffer", api.encodeMono) &&
           LookUp(library, "lame_encode_buffer_interleaved", api.encodeInterleaved) &&
           LookUp(library, "lame_encode_flush", api.encodeFlush) &&
           LookUp(library, "lame_get_lametag_frame", api.getLametagFrame);
}

}  // namespace

bool LookUpLameEntries(const TDynLibHandle& library) {
    TLameApi api;
    if (!LookUpApi(library, api))
        return false;
    Api() = api;
    return true;
}

TBELibraryCopy beAcquireLibraryCopy() {
    if (!LameLoaded())
        return 0;
    TLameCopies& copies = Copies();
    std::lock_guard guard(copies.lock);
    for (std::size_t slot = 0; slot < copies.loaded; ++slot) {
        if (!copies.slots[slot]->held) {
            copies.slots[slot]->held = true;
            return static_cast<TBELibraryCopy>(slot + 1);
        }
    }
    if (copies.loadFailed || copies.loaded == copies.slots.size())
        return 0;
    auto copy = std::make_unique<TLameCopy>();
    copy->handle = LoadDynLibCopy(LoadedLameLibrary());
    if (!copy->handle || !LookUpApi(copy->handle, copy->api)) {
        copies.loadFailed = true;
        return 0;
    }
    copy->held = true;
    copies.slots[copies.loaded++] = std::move(copy);
    return static_cast<TBELibraryCopy>(copies.loaded);
}

void beReleaseLibraryCopy(TBELibraryCopy copy) {
    if (copy == 0)
        return;
    TLameCopies& copies = Copies();
    std::lock_guard guard(copies.lock);
    if (copy <= copies.loaded)
        copies.slots[copy - 1]->held = false;
}

TBEErr InitLoadedStream(TBELibraryCopy copy, const TBEConfig& config, std::uint32_t& samples,
                        std::uint32_t& maxBytes, THBEStream& stream) {
    if (config.Config != BE_CONFIG_LAME)
        return BE_ERR_INVALID_FORMAT;
    const TLameApi* const copyApi = ApiOf(copy);
    if (!copyApi)
        return BE_ERR_NO_MORE_HANDLES;
    const TLameApi& api = *copyApi;
    const TBEOpeningBatch opening(copy);
    auto encoder = std::make_shared<TLameStream>();
    encoder->copy = copy;
    encoder->api = copyApi;
    encoder->flags = TLameFlags(api.init(), TLameCloser{copyApi});
    if (!encoder->flags)
        return BE_ERR_NO_MORE_HANDLES;
    encoder->channels = config.Mode == BE_MODE_MONO ? 1 : 2;
    if (!ApplySettings(api, encoder->flags.get(), config, encoder->channels))
        return BE_ERR_INVALID_FORMAT_PARAMETERS;
    const int frameSize = api.getFramesize(encoder->flags.get());
    if (frameSize <= 0)
        return BE_ERR_INVALID_FORMAT_PARAMETERS;
    const auto samplesPerChannel = static_cast<std::uint32_t>(frameSize);
    encoder->samplesPerChunk = samplesPerChannel * static_cast<std::uint32_t>(encoder->channels);
    encoder->maxBytes = MaxBytesFor(samplesPerChannel);
    encoder->writeVbrHeader = IsSet(config.WriteVBRHeader);

    samples = encoder->samplesPerChunk;
    maxBytes = encoder->maxBytes;
    stream = Streams().Add(std::move(encoder));
    return BE_ERR_SUCCESSFUL;
}

TBEErr beEncodeChunk(THBEStream stream, std::span<std::int16_t> samples,
                     std::span<std::uint8_t> output, std::uint32_t& written) {
    written = 0;
    const auto encoder = FindStream(stream);
    if (!encoder)
        return BE_ERR_INVALID_HANDLE;
    if (samples.size() > encoder->samplesPerChunk || output.size() < encoder->maxBytes)
        return BE_ERR_BUFFER_TOO_SMALL;
    const int frames = static_cast<int>(samples.size()) / encoder->channels;
    if (frames == 0)
        return BE_ERR_SUCCESSFUL;
    const TLameApi& api = *encoder->api;
    const TBEStreamCall call(encoder->copy);
    const int result = encoder->channels == 1
                           ? api.encodeMono(encoder->flags.get(), samples.data(), samples.data(),
                                            frames, output.data(), BufferSizeArgument(output))
                           : api.encodeInterleaved(encoder->flags.get(), samples.data(), frames,
                                                   output.data(), BufferSizeArgument(output));
    return EncodeResult(result, written);
}

TBEErr beDeinitStream(THBEStream stream, std::span<std::uint8_t> output, std::uint32_t& written) {
    written = 0;
    const auto encoder = FindStream(stream);
    if (!encoder)
        return BE_ERR_INVALID_HANDLE;
    if (output.size() < encoder->maxBytes)
        return BE_ERR_BUFFER_TOO_SMALL;
    const TBEStreamCall call(encoder->copy);
    const int result =
        encoder->api->encodeFlush(encoder->flags.get(), output.data(), BufferSizeArgument(output));
    return EncodeResult(result, written);
}

TBEErr beCloseStream(THBEStream stream) {
    // Only the copy is taken here: the stream must be closed inside the call.
    TBELibraryCopy copy = 0;
    if (const auto open = FindStream(stream))
        copy = open->copy;
    else
        return BE_ERR_INVALID_HANDLE;
    const TBEStreamCall call(copy);
    return Streams().Remove(stream, [](const std::shared_ptr<TLameStream>& encoder) {
        if (encoder->writeVbrHeader) {
            // The header frame describes the whole stream, so it is taken
            // after the flush, while the encoder still exists.
            TPendingVbrHeader& pending = PendingVbrHeader();
            std::lock_guard guard(pending.lock);
            const size_t size = encoder->api->getLametagFrame(encoder->flags.get(), nullptr, 0);
            pending.frame.assign(size, 0);
            const size_t copied =
                encoder->api->getLametagFrame(encoder->flags.get(), pending.frame.data(), size);
            pending.frame.resize(copied <= size ? copied : 0);
        }
        return BE_ERR_SUCCESSFUL;
    });
}

TBEErr beWriteVBRHeader(const std::string& fileName) {
    TPendingVbrHeader& pending = PendingVbrHeader();
    std::lock_guard guard(pending.lock);
    if (pending.frame.empty())
        return BE_ERR_INVALID_HANDLE;
    const std::vector<std::uint8_t> header = std::move(pending.frame);
    pending.frame.clear();
    // The file was just written: one that cannot be opened again failed.
    const TFileHandle file(FileOpenReadWrite(fileName));
    if (!file.Valid())
        return BE_ERR_ENCODER;
    // The encoder reserved the first frame of the stream for this header; the
    // stream starts the file or follows an ID3v2 tag, so a shorter file is
    // not one of ours.
    const std::optional<std::int64_t> streamStart = Id3v2TagLength(file.Get());
    const std::int64_t fileSize = FileGetSize(file.Get());
    if (!streamStart || fileSize < 0)
        return BE_ERR_ENCODER;
    if (fileSize - *streamStart < static_cast<std::int64_t>(header.size()))
        return BE_ERR_INVALID_HANDLE;
    if (FileSeek(file.Get(), *streamStart, TFileSeekOrigin::fsoBeginning) != *streamStart)
        return BE_ERR_ENCODER;
    const bool written = FileWrite(file.Get(), header) == static_cast<std::int64_t>(header.size());
    return written ? BE_ERR_SUCCESSFUL : BE_ERR_ENCODER;
}
