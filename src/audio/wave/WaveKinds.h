// The one table of the kinds of sample data a WAV file may hold. A row says
// which format tag, or which extensible sub-format, names the kind, what the
// header walk must find for it, how its own fields of the format chunk are
// read, and which decoder delivers it. Adding a kind is a row here and a
// decoder class (WaveDecoder.h); neither the walk nor the input changes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "audio/AuProcs.h"
#include "audio/wave/WaveBodyCursor.h"
#include "audio/wave/WaveDecoder.h"

enum class TWaveKind : std::uint8_t;
struct TWaveHeader;

struct TWaveKindRow {
    TWaveKind Kind;
    const char* Name;         // in messages ("Unsupported WAV format (IMA ADPCM, ...)")
    std::uint16_t FormatTag;  // the tag that names the kind; 0: none
    // The tag T of the extensible sub-format {0000000T-0000-0010-8000-00AA00389B71}
    // that names the kind; 0: none.
    std::uint16_t SubFormatTag;
    bool NeedsFact;         // a fact chunk must stand before the data chunk
    bool DeliversDataSize;  // the delivered size starts from the data chunk's
    // The kind's own fields of the format chunk; extension is where they
    // begin: behind the 18 basic bytes, or behind the 40 of an extensible one.
    void (*TakeFormat)(const TBodyCursor& format, std::size_t extension, TWaveHeader& header);
    std::unique_ptr<TWaveDecoder> (*CreateDecoder)(const TWaveHeader& header);
};

inline constexpr std::uint16_t kWaveFormatExtensible = 0xFFFE;
// Where the kind's own fields begin in a plain and in an extensible format.
inline constexpr std::size_t kPlainFormatExtension = 18;
inline constexpr std::size_t kExtensibleFormatExtension = 40;
// The sub-format GUID of an extensible format, behind the extension size,
// the valid bits and the channel mask.
inline constexpr std::size_t kSubFormatOffset = 24;

// The row of a plain format tag, of an extensible sub-format, of a kind;
// nullptr when there is none.
const TWaveKindRow* WaveKindOfTag(std::uint16_t tag);
const TWaveKindRow* WaveKindOfSubFormat(const TGUID& subFormat);
const TWaveKindRow* WaveKindRow(TWaveKind kind);
