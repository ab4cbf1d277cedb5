// Runs the MPEG Layer III conversion over arbitrary bytes taken as a WAV
// file: the exact chunk scan, the format suggestion, the one-call decode and
// the PCM image, as the WAV input drives them.
#include <cstddef>
#include <cstdint>

#include "audio/wave/WaveConverter.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    if (size > (1u << 20))
        return 0;
    TMemoryStream file;
    if (size > 0)
        file.WriteBuffer(data, static_cast<std::int32_t>(size));
    file.SetPosition(0);

    TWaveConverter converter;
    converter.LoadWave(file);
    converter.TargetFormat.format.formatTag = kWaveFormatPcm;
    if (acmFormatSuggest(nullptr, &converter.SourceFormat.format, &converter.TargetFormat.format,
                         sizeof(converter.TargetFormat), kAcmFormatSuggestFormatTag) != kAcmNoError)
        return 0;
    if (converter.ConvertData() != 0)
        return 0;
    TMemoryStream image;
    if (converter.SaveWave(image) != 0)
        __builtin_trap();
    // The image holds exactly the header and the PCM.
    if (image.Size() != TWaveConverter::kImageHeaderSize + converter.Size())
        __builtin_trap();
    return 0;
}
