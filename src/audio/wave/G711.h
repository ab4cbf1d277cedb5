// G.711 A-law and mu-law, the 8-bit logarithmic codes of telephone and
// voice-mail recordings (WAV format tags 6 and 7), expanded to 16-bit PCM.
//
// One code byte per sample, channels interleaved like PCM:
//
//   bit  7     6  5  4     3  2  1  0
//        sign  segment     step within the segment
//
// A-law stores every even bit inverted (the code is sent XOR 0x55); mu-law
// stores the whole byte inverted. The expansion is one table look-up per
// sample; the tables are the codes' published decoding values, the same as
// sox's decoder gives.
#pragma once

#include <array>
#include <cstdint>
#include <span>

// The 16-bit value of every code.
extern const std::array<std::int16_t, 256> kALawToLinear;
extern const std::array<std::int16_t, 256> kMuLawToLinear;

// Expands codes into 16-bit little-endian samples: out receives
// 2 x codes.size() bytes at most, as many as fit. Returns the bytes written.
std::size_t ExpandG711(const std::array<std::int16_t, 256>& table,
                       std::span<const std::uint8_t> codes, std::span<std::uint8_t> out);
