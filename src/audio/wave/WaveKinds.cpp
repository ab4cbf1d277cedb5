/*
 * Finds the table row that describes a WAV file's sample data, so that the header rules and the
 * decoder factory come from one place. The three lookups scan the same constant table from the top
 * and return a pointer into it, which stays valid for the whole run and is not the caller's to
 * free. A row may be reachable by plain tag, by sub-format or by both, as its two tag columns say.
 */
#include "audio/wave/WaveKinds.h"

#include <array>

#include "audio/wave/FloatDecoder.h"
#include "audio/wave/G711Decoder.h"
#include "audio/wave/ImaAdpcmDecoder.h"
#include "audio/wave/MpegLayer3Decoder.h"
#include "audio/wave/MsAdpcmDecoder.h"
#include "audio/wave/PcmDecoder.h"
#include "audio/wave/WaveHeader.h"

namespace {

using Kind = TWaveKind;

// Every tag and sub-format not listed here is unsupported; none other
// reaches a decoder.
const std::array<TWaveKindRow, 9> kWaveKinds{{
    // kind, name, tag, sub-format tag, fact, delivers the data size, fields, decoder
    {Kind::wkPCM, "PCM", 1, 0, false, true, nullptr, &CreatePcmDecoder},
    {Kind::wkImaAdpcm, "IMA ADPCM", 0x11, 0x11, true, false, &TakeImaAdpcmFormat,
     &CreateImaAdpcmDecoder},
    {Kind::wkMsAdpcm, "Microsoft ADPCM", 2, 2, true, false, &TakeMsAdpcmFormat,
     &CreateMsAdpcmDecoder},
    {Kind::wkMpegLayer3, "MPEG Layer III", 0x55, 0, true, false, &TakeMpegLayer3Format,
     &CreateMpegLayer3Decoder},
    {Kind::wkFloat, "IEEE float", 3, 0, false, true, nullptr, &CreateFloatDecoder},
    {Kind::wkExtensiblePCM, "PCM", 0, 1, false, true, nullptr, &CreateExtensiblePcmDecoder},
    {Kind::wkExtensibleFloat, "IEEE float", 0, 3, false, true, nullptr, &CreateFloatDecoder},
    {Kind::wkALaw, "A-law", 6, 6, false, true, nullptr, &CreateALawDecoder},
    {Kind::wkMuLaw, "mu-law", 7, 7, false, true, nullptr, &CreateMuLawDecoder},
}};

// The published sub-formats {0000000T-0000-0010-8000-00AA00389B71}, T being
// the format tag of the same data, in their in-memory (and file) byte order.
constexpr std::array<std::uint8_t, 14> kSubFormatSuffix{0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                        0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

TGUID SubFormatOfTag(std::uint16_t tag) {
    TGUID guid{};
    // Low byte first: tag 0x0011 gives 11 00, and the 14 suffix bytes complete the 16.
    guid[0] = static_cast<std::uint8_t>(tag);
    guid[1] = static_cast<std::uint8_t>(tag >> 8);
    std::copy(kSubFormatSuffix.begin(), kSubFormatSuffix.end(), guid.begin() + 2);
    return guid;
}

}  // namespace

const TWaveKindRow* WaveKindOfTag(std::uint16_t tag) {
    for (const TWaveKindRow& row : kWaveKinds) {
        // Zero marks a row without a plain tag; unchecked, a file with tag 0 would match the
        // extensible PCM row.
        if (row.FormatTag != 0 && row.FormatTag == tag)
            return &row;
    }
    return nullptr;
}

const TWaveKindRow* WaveKindOfSubFormat(const TGUID& subFormat) {
    for (const TWaveKindRow& row : kWaveKinds) {
        // Likewise, a sub-format with T = 0 would otherwise match plain PCM. T = 1 therefore finds
        // wkExtensiblePCM, not wkPCM.
        if (row.SubFormatTag != 0 && SameGUID(SubFormatOfTag(row.SubFormatTag), subFormat))
            return &row;
    }
    return nullptr;
}

const TWaveKindRow* WaveKindRow(TWaveKind kind) {
    for (const TWaveKindRow& row : kWaveKinds) {
        if (row.Kind == kind)
            return &row;
    }
    // Reached only for a kind that has no row.
    return nullptr;
}
