// The ID3v1 block: the last 128 bytes of an MP3 file. The tag object and the
// MP3 output both build it from this one layout.
//
//   offset size  content
//        0    3  "TAG"
//        3   30  title, zero-filled after the text (no zero when it fills the field)
//       33   30  artist, as title
//       63   30  album, as title
//       93    4  year as decimal text, zero-filled after the text
//       97   30  comment, as title                   (block without track number)
//       97   28  comment, as title                   (block with track number)
//      125    1  zero                                (block with track number)
//      126    1  track number, 1 to 255              (block with track number)
//      127    1  genre id, an index into the genre names
//
// Texts are ISO-8859-1 on disk, which every reader of the block expects.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace id3v1 {

constexpr std::size_t kBlockSize = 128;
using Block = std::array<std::uint8_t, kBlockSize>;

struct Field {
    std::size_t offset;
    std::size_t size;
};
constexpr Field kMagic{0, 3};
constexpr Field kTitle{3, 30};
constexpr Field kArtist{33, 30};
constexpr Field kAlbum{63, 30};
constexpr Field kYear{93, 4};
constexpr Field kLongComment{97, 30};
constexpr Field kShortComment{97, 28};
constexpr std::size_t kTrackMarkerOffset = 125;
constexpr std::size_t kTrackOffset = 126;
constexpr std::size_t kGenreOffset = 127;
static_assert(kTitle.offset == kMagic.offset + kMagic.size);
static_assert(kArtist.offset == kTitle.offset + kTitle.size);
static_assert(kAlbum.offset == kArtist.offset + kArtist.size);
static_assert(kYear.offset == kAlbum.offset + kAlbum.size);
static_assert(kLongComment.offset == kYear.offset + kYear.size);
static_assert(kTrackMarkerOffset == kShortComment.offset + kShortComment.size);
static_assert(kTrackOffset + 1 == kLongComment.offset + kLongComment.size);
static_assert(kGenreOffset + 1 == kBlockSize);

constexpr std::string_view kMagicText = "TAG";

// The field's bytes, zeros included.
std::string_view FieldText(const Block& block, Field field);

// Copies at most field.size bytes of text into the field; the rest of the
// field keeps what it holds (zero in a fresh block).
void PutBytes(Block& block, Field field, std::string_view text);

}  // namespace id3v1
