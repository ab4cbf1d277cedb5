#include "audio/wave/MpegLayer3Decoder.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "os/Acm.h"

std::string TMpegLayer3Decoder::Settle(TStream& stream, bool seekable, const TWaveHeader& header,
                                       TWaveDelivery& delivery) {
    static const std::string kUndecodable =
        "The MPEG Layer III data of the WAV file could not be decoded";
    TAcmFormatBuffer source = format_.Descriptor;
    TAcmFormatBuffer target{};
    target.format.formatTag = kWaveFormatPcm;
    // Nothing of the file can be delivered then: the compressed bytes are no
    // PCM. The file is released and the next open tries again.
    const auto undecodable = [&delivery] {
        delivery.Valid = false;
        delivery.OpenAgain = true;
        return kUndecodable;
    };
    if (acmFormatSuggest(nullptr, &source.format, &target.format, sizeof(target),
                         kAcmFormatSuggestFormatTag) != kAcmNoError)
        return undecodable();
    constexpr std::int64_t kToTheEnd = std::numeric_limits<std::int64_t>::max();
    const std::int64_t start = seekable ? stream.Position() : 0;
    std::int64_t bytes =
        header.SizeToEnd
            ? kToTheEnd
            : static_cast<std::int64_t>(std::min<std::uint64_t>(header.DataBytes, kToTheEnd));
    if (seekable)
        bytes = std::min(bytes, std::max<std::int64_t>(stream.Size() - start, 0));
    auto pcm =
        std::make_unique<TWaveDecodingStream>(stream, seekable, start, bytes, source, target);
    const std::uint32_t opened = pcm->Open();
    // Buffers that could not be had are said as such, not as undecodable data.
    if (opened == kAcmNoMemory)
        throw std::bad_alloc();
    if (opened != 0)
        return undecodable();
    delivery.Channels = target.format.channels;
    delivery.SampleRate = target.format.samplesPerSec;
    delivery.BitsPerSample = target.format.bitsPerSample;
    delivery.Size = std::max<std::int64_t>(pcm->PcmBytes(), 0);
    delivery.SizeToEnd = !seekable;
    pcm_ = std::move(pcm);
    return {};
}

std::optional<std::uint32_t> TMpegLayer3Decoder::Refill(TStream&, std::span<std::uint8_t> block) {
    return ReadUpTo(*pcm_, block.data(), static_cast<std::uint32_t>(block.size()));
}

// The data is a stream of frames, each decoded with what the frames before
// it left in the decoder (the bit reservoir, the overlap of the filter bank):
// a frame of PCM is reached only by decoding everything before it.
std::optional<std::int64_t> TMpegLayer3Decoder::SeekOffset(std::int64_t) const {
    return std::nullopt;
}

void TakeMpegLayer3Format(const TBodyCursor& format, std::size_t, TWaveHeader& header) {
    if (format.size() <= sizeof(header.Mpeg.Descriptor))
        std::memcpy(&header.Mpeg.Descriptor, format.bytes().data(), format.size());
}

std::unique_ptr<TWaveDecoder> CreateMpegLayer3Decoder(const TWaveHeader& header) {
    return std::make_unique<TMpegLayer3Decoder>(header.Mpeg);
}
