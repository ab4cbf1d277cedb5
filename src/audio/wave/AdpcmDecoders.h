// Decoders of the two ADPCM kinds of WAV data: IMA (DVI) ADPCM, format tag
// 0x11, and Microsoft ADPCM, format tag 2. One block is decoded at a time,
// from its own header, into interleaved little-endian 16-bit PCM.
//
// IMA ADPCM block, one channel (little-endian, offsets within the block):
//
//   0  int16  predictor: the block's first sample
//   2  uint8  step index
//   3  uint8  reserved
//   4  ...    coded samples, two per byte, low nibble first
//
// IMA ADPCM block, two channels:
//
//   0  int16  left predictor      4  int16  right predictor
//   2  uint8  left step index     6  uint8  right step index
//   3  uint8  reserved            7  uint8  reserved
//   8  ...    groups of 8 bytes: 4 bytes of left codes, then 4 bytes of right
//             codes, each byte two samples, low nibble first
//
// Microsoft ADPCM block, one channel (7-byte header):
//
//   0  uint8  predictor index into the coefficient pairs of the format chunk
//   1  int16  initial delta
//   3  int16  sample 1 (the block's second sample)
//   5  int16  sample 2 (the block's first sample)
//   7  ...    coded samples, two per byte, high nibble first
//
// Microsoft ADPCM block, two channels (14-byte header, each field left, right):
//
//   0  uint8 x 2  predictor index     6  int16 x 2  sample 1
//   2  int16 x 2  delta              10  int16 x 2  sample 2
//  14  ...        one byte per frame: high nibble left, low nibble right
//
// The decoders read only inside the coded bytes they are given and write only
// inside the output they are given: a count that does not fit either is cut to
// what fits, so a hostile block geometry can never move them out of bounds.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

inline constexpr std::size_t kImaHeaderBytesPerChannel = 4;
inline constexpr std::size_t kMsMonoHeaderBytes = 7;
inline constexpr std::size_t kMsStereoHeaderBytes = 14;
inline constexpr std::size_t kMsMaxCoefPairs = 32;
inline constexpr int kImaMaxStepIndex = 88;
// The largest Microsoft ADPCM delta kept: any larger one times the adaptation
// table would leave 32 bits.
inline constexpr std::int32_t kMsMaxDelta = 2147483647 / 768;

// Step sizes of the IMA/DVI ADPCM standard, indexed by the step index.
inline constexpr std::array<std::int16_t, kImaMaxStepIndex + 1> kImaStepTable{
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,   21,    23,
    25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,   73,    80,
    88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,  253,   279,
    307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,  876,   963,
    1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749, 3024,  3327,
    3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493, 10442, 11487,
    12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

// Step-index adjustment of the same standard, indexed by the 4-bit code.
inline constexpr std::array<std::int8_t, 16> kImaIndexTable{-1, -1, -1, -1, 2, 4, 6, 8,
                                                            -1, -1, -1, -1, 2, 4, 6, 8};

// Delta adaptation of Microsoft ADPCM, indexed by the 4-bit code read as unsigned.
inline constexpr std::array<std::int16_t, 16> kMsAdaptationTable{
    230, 230, 230, 230, 307, 409, 512, 614, 768, 614, 512, 409, 307, 230, 230, 230};

struct TImaChannelState {
    std::int16_t Predictor = 0;
    std::uint8_t StepIndex = 0;
};
using TImaState = std::array<TImaChannelState, 2>;

struct TMsChannelState {
    std::uint8_t PredictorIndex = 0;
    std::int32_t Delta = 0;  // 16 bits in the block header, wider while decoding
    std::int16_t Sample1 = 0;
    std::int16_t Sample2 = 0;
};
using TMsState = std::array<TMsChannelState, 2>;

struct TMsCoefPair {
    std::int16_t Coef1 = 0;
    std::int16_t Coef2 = 0;
};
// Only the pairs of the format chunk are used; unused pairs stay zero.
using TMsCoefs = std::array<TMsCoefPair, kMsMaxCoefPairs>;

// Takes the block header into the decoder state: one channel when channels is
// 1, two otherwise. The block must hold the header (4 or 8 bytes for IMA, 7 or
// 14 for Microsoft ADPCM); a shorter one leaves the state untouched and gives
// false.
bool TakeImaBlockHeader(std::span<const std::uint8_t> block, std::uint32_t channels,
                        TImaState& state);
bool TakeMsBlockHeader(std::span<const std::uint8_t> block, std::uint32_t channels,
                       TMsState& state);

// IMA ADPCM. n in: coded bytes of the block (both channels together for
// stereo); n out: samples (mono) or frames (stereo) written to out. Mono writes
// the header predictor and then 2 x n decoded samples; stereo writes n + 1
// frames, the coded bytes being taken in whole 8-byte groups.
void DecodeImaMono(const TImaState& state, std::span<const std::uint8_t> data,
                   std::span<std::uint8_t> out, std::uint32_t& n);
void DecodeImaStereo(const TImaState& state, std::span<const std::uint8_t> data,
                     std::span<std::uint8_t> out, std::uint32_t& n);

// Microsoft ADPCM. n in: samples per block - 2; n out: bytes written to out.
// The state is updated while decoding. A predictor index at or beyond
// coefCount decodes with the first pair.
void DecodeMsMono(TMsState& state, const TMsCoefs& coefs, std::uint32_t coefCount,
                  std::span<const std::uint8_t> data, std::span<std::uint8_t> out,
                  std::uint32_t& n);
void DecodeMsStereo(TMsState& state, const TMsCoefs& coefs, std::uint32_t coefCount,
                    std::span<const std::uint8_t> data, std::span<std::uint8_t> out,
                    std::uint32_t& n);

// One step of each decoder, exposed for the tests of the arithmetic.
std::int16_t ImaStep(std::uint8_t code, std::int32_t& predictor, std::int32_t& stepIndex);
std::int16_t MsStep(std::uint8_t code, TMsChannelState& channel, const TMsCoefPair& pair);
