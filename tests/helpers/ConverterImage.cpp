/*
 * Runs a WAV image through the converter in memory, so that a test can check each step's result
 * and the bytes produced.
 */
#include "helpers/ConverterImage.h"

#include "audio/wave/WaveConverter.h"
#include "runtime/Streams.h"

ConverterImage ConvertToImage(const Bytes& file) {
    ConverterImage image;
    TWaveConverter converter;
    TMemoryStream source;
    source.WriteBuffer(file.data(), static_cast<std::int32_t>(file.size()));
    // Writing left the position at the end; loading has to start at the first byte.
    source.SetPosition(0);
    converter.LoadWave(source);
    // Only the tag is fixed; the suggest flag tells ACM to keep it and fill in the rest of the
    // format.
    converter.TargetFormat.format.formatTag = kWaveFormatPcm;
    image.suggested =
        acmFormatSuggest(nullptr, &converter.SourceFormat.format, &converter.TargetFormat.format,
                         sizeof(converter.TargetFormat), kAcmFormatSuggestFormatTag);
    if (image.suggested != kAcmNoError)
        return image;
    image.converted = converter.ConvertData();
    if (image.converted != 0)
        return image;
    TMemoryStream dest;
    image.saved = converter.SaveWave(dest);
    // Copied whatever SaveWave returned, so check saved before relying on the bytes.
    image.bytes.assign(dest.Memory(), dest.Memory() + dest.Size());
    return image;
}
