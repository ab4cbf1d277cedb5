// The ID3v1 tag object: reads and writes the block laid out in Id3v1Block.h.
//
// The values hold system code page text (UTF-8 on Linux) and the block holds
// ISO-8859-1, so texts are converted both ways and the field limits apply to
// the converted bytes.
#include <algorithm>
#include <span>

#include "audio/tags/AuTags.h"
#include "audio/tags/Id3v1Block.h"
#include "os/CodePage.h"
#include "os/FileHandle.h"
#include "runtime/StringList.h"

namespace {

using namespace id3v1;

// Removes every character with a code from 0 to 32 from both ends.
std::string_view TrimControlAndBlank(std::string_view text) {
    // Where char is signed, a byte above 127 is negative: 0xE9, a Latin-1 accented letter, would
    // be -23, pass the test and be trimmed. The cast keeps such letters at the ends of a text.
    const auto isTrimmed = [](char c) { return static_cast<unsigned char>(c) <= 32; };
    while (!text.empty() && isTrimmed(text.front())) text.remove_prefix(1);
    while (!text.empty() && isTrimmed(text.back())) text.remove_suffix(1);
    return text;
}

// Latin-1 text of the field, trimmed, in the system code page.
std::string ReadTextField(const Block& block, Field field) {
    // Zero counts as a control character, so one trim removes both zero fill and blank padding:
    // "Song" and 26 zeros give "Song". Only the ends are trimmed; a zero between other characters
    // stays.
    return Latin1ToSystem(TrimControlAndBlank(FieldText(block, field)));
}

// Converts before PutBytes cuts, so the cut counts Latin-1 bytes: where the system text is UTF-8,
// a title of 30 accented letters takes 60 bytes there but fits the 30-byte field.
void PutTextField(Block& block, Field field, const std::string& systemText) {
    PutBytes(block, field, SystemToLatin1(systemText));
}

// Reads the last 128 bytes of the file into block; true when they start with
// "TAG". Leaves the position after the bytes read.
bool DetectBlock(int fileHandle, Block& block) {
    // The size is made signed before it is negated, because negating the unsigned constant would
    // wrap to a huge value instead of -128.
    if (FileSeek(fileHandle, -static_cast<std::int64_t>(kBlockSize), TFileSeekOrigin::fsoEnd) < 0)
        return false;
    if (FileRead(fileHandle, block) != static_cast<std::int64_t>(kBlockSize))
        return false;
    return FieldText(block, kMagic) == kMagicText;
}

}  // namespace

// The position of a name is the id stored in files, so inserting, removing or moving an entry
// changes the genre of existing files. Each number comment gives the id of the name after it: 10
// is "New Age", which makes 12 "Other".
const std::array<std::string_view, TId3v1Tags::kGenreCount> TId3v1Tags::GenreNames{
    "Blues", "Classic Rock", "Country", "Dance", "Disco", "Funk", "Grunge", "Hip-Hop", "Jazz",
    "Metal",
    // 10
    "New Age", "Oldies", "Other", "Pop", "R&B", "Rap", "Reggae", "Rock", "Techno", "Industrial",
    // 20
    "Alternative", "Ska", "Death metal", "Pranks", "Soundtrack", "Euro-Techno", "Ambient",
    "Trip-Hop", "Vocal", "Jazz+Funk",
    // 30
    "Fusion", "Trance", "Classical", "Instrumental", "Acid", "House", "Game", "Sound Clip",
    "Gospel", "Noise",
    // 40
    "Alt. Rock", "Bass", "Soul", "Punk", "Space", "Meditative", "Instrumental pop",
    "Instrumental rock", "Ethnic", "Gothic",
    // 50
    "Darkwave", "Techno-Industrial", "Electronic", "Pop-Folk", "Eurodance", "Dream",
    "Southern Rock", "Comedy", "Cult", "Gangsta",
    // 60
    "Top 40", "Christian Rap", "Pop/Funk", "Jungle", "Native American", "Cabaret", "New Wave",
    "Psychedelic", "Rave", "Showtunes",
    // 70
    "Trailer", "Lo-Fi", "Tribal", "Acid Punk", "Acid Jazz", "Polka", "Retro", "Musical",
    "Rock & Roll", "Hard Rock",
    // 80
    "Folk", "Folk-Rock", "National Folk", "Swing", "Fast Fusion", "Bebob", "Latin", "Revival",
    "Celtic", "Bluegrass",
    // 90
    "Avantgarde", "Gothic Rock", "Progressive Rock", "Psychedelic Rock", "Symphonic Rock",
    "Slow Rock", "Big Band", "Chorus", "Easy Listening", "Acoustic",
    // 100
    "Humour", "Speech", "Chanson", "Opera", "Chamber music", "Sonata", "Symphony", "Booty Bass",
    "Primus", "Porn Groove",
    // 110
    "Satire", "Slow Jam", "Club", "Tango", "Samba", "Folklore", "Ballad", "Power Ballad",
    "Rhythmic soul", "Freestyle",
    // 120
    "Duet", "Punk Rock", "Drum Solo", "A Cappella", "Euro-House", "Dance Hall", "Goa",
    "Drum & Bass", "Club-House", "Hardcore",
    // 130
    "Terror", "Indie", "BritPop", "Afro-Punk", "Polsk Punk", "Beat", "Christian Gangsta Rap",
    "Heavy Metal", "Black Metal", "Crossover",
    // 140
    "Contemporary Christian", "Christian Rock", "Merengue", "Salsa", "Thrash Metal", "Anime",
    "JPop", "Synthpop"};

// The accessors below depend on these exact keys: SetValue ignores a key that was not added here,
// so a property without its key would silently store nothing.
TId3v1Tags::TId3v1Tags() {
    AddKey("artist", TVariant::Null());
    AddKey("album", TVariant::Null());
    // Null would read as 0, which is the valid id of "Blues", so a fresh object needs a real
    // starting value here.
    AddKey("genre", TVariant(kDefaultGenreId));
    AddKey("year", TVariant::Null());
    AddKey("track", TVariant::Null());
    AddKey("title", TVariant::Null());
    AddKey("comment", TVariant::Null());
}

const TPropertyTable& TId3v1Tags::ClassProperties() const {
    using T = TId3v1Tags;
    // Built on the first call and shared by all objects, which works because it holds member
    // pointers and no object. Genre and GenreId are two entries over the single "genre" value, so
    // setting one changes the other.
    static const TPropertyTable table(
        "TId3v1Tags", nullptr,
        {PublishedString("Title", &T::Title, &T::SetTitle),
         PublishedString("Artist", &T::Artist, &T::SetArtist),
         PublishedString("Album", &T::Album, &T::SetAlbum),
         PublishedOrdinal("Year", TTypeKind::tkInteger, &T::Year, &T::SetYear),
         PublishedString("Comment", &T::Comment, &T::SetComment),
         PublishedOrdinal("Track", TTypeKind::tkInteger, &T::Track, &T::SetTrack),
         PublishedString("Genre", &T::Genre, &T::SetGenre),
         PublishedOrdinal("GenreId", TTypeKind::tkInteger, &T::GenreId, &T::SetGenreId)});
    return table;
}

std::string TId3v1Tags::Title() const {
    return GetAsString("title");
}
void TId3v1Tags::SetTitle(const std::string& value) {
    SetValue("title", value);
}

std::string TId3v1Tags::Artist() const {
    // The type is tested before converting because SetValue and Assign can put a value of any type
    // under the key, not just the text that SetArtist stores.
    const TVariant value = GetValue("artist");
    return value.IsText() ? VarToString(value) : std::string();
}
void TId3v1Tags::SetArtist(const std::string& value) {
    SetValue("artist", value);
}

std::string TId3v1Tags::Album() const {
    return GetAsString("album");
}
void TId3v1Tags::SetAlbum(const std::string& value) {
    SetValue("album", value);
}

std::uint16_t TId3v1Tags::Year() const {
    // Keeps the low 16 bits of whatever integer the key holds: 70000 stored through SetValue reads
    // as 4464.
    return static_cast<std::uint16_t>(static_cast<std::uint32_t>(GetAsInteger("year")));
}
void TId3v1Tags::SetYear(std::uint16_t value) {
    SetValue("year", value);
}

std::string TId3v1Tags::Comment() const {
    return GetAsString("comment");
}
void TId3v1Tags::SetComment(const std::string& value) {
    SetValue("comment", value);
}

std::uint8_t TId3v1Tags::Track() const {
    // Keeps the low 8 bits, so a stored 256 reads as 0, which WriteToFile treats as no track.
    return static_cast<std::uint8_t>(static_cast<std::uint32_t>(GetAsInteger("track")));
}
void TId3v1Tags::SetTrack(std::uint8_t value) {
    SetValue("track", value);
}

std::string TId3v1Tags::Genre() const {
    // Needs no range check of its own, since GenreId() returns only ids inside the table.
    return std::string(GenreNames[GenreId()]);
}

void TId3v1Tags::SetGenre(const std::string& value) {
    const std::string_view name = TrimControlAndBlank(value);
    // " rock " is trimmed and matches "Rock", so id 17 is stored. Without a match the loop ends
    // with no SetValue call, and the Changed flag stays as it was too.
    for (std::size_t id = 0; id < GenreNames.size(); ++id) {
        if (SameText(name, GenreNames[id])) {
            SetGenreId(static_cast<TId3v1TagsGenreId>(id));
            return;
        }
    }
}

TId3v1TagsGenreId TId3v1Tags::GenreId() const {
    // The range is checked on the full integer before narrowing. Casting first would turn a stored
    // 300 into 44, a valid but unrelated genre, instead of the default.
    const std::int32_t id = GetAsInteger("genre");
    return (id >= 0 && id < static_cast<std::int32_t>(kGenreCount))
               ? static_cast<TId3v1TagsGenreId>(id)
               : kDefaultGenreId;
}
void TId3v1Tags::SetGenreId(TId3v1TagsGenreId value) {
    SetValue("genre", value);
}

bool TId3v1Tags::HasTag(int fileHandle) {
    if (!TAuTags::HasTag(fileHandle))
        return false;
    const std::int64_t position = FilePosition(fileHandle);
    if (position < 0)
        return false;
    Block block{};
    const bool found = DetectBlock(fileHandle, block);
    // DetectBlock moves the position whether or not it finds a block, so it is restored in both
    // cases before the result is returned.
    FileSeek(fileHandle, position, TFileSeekOrigin::fsoBeginning);
    return found;
}

bool TId3v1Tags::ReadFromFile(int fileHandle) {
    if (!TAuTags::ReadFromFile(fileHandle))
        return false;
    Block block{};
    // The base call has already cleared the values, so without a block the object is left with
    // Nulls, not with its earlier contents.
    if (!DetectBlock(fileHandle, block))
        return false;

    SetTitle(ReadTextField(block, kTitle));
    SetArtist(ReadTextField(block, kArtist));
    SetAlbum(ReadTextField(block, kAlbum));
    std::int32_t year = 0;
    // The reset makes the year 0 whatever a failed conversion left in the variable.
    if (!TextToInt32(TrimControlAndBlank(FieldText(block, kYear)), year))
        year = 0;
    SetYear(static_cast<std::uint16_t>(static_cast<std::uint32_t>(year)));
    // Old writers put a blank where the zero before the track byte belongs.
    const std::uint8_t marker = block[kTrackMarkerOffset];
    const std::uint8_t track = block[kTrackOffset];
    // Bytes 0, 5 mean track 5; 0, 0 mean a long comment. Two blanks are taken as the padding of a
    // long comment, so track 32 is recognised only after a zero marker.
    if ((marker == 0 && track != 0) || (marker == ' ' && track != ' ')) {
        SetComment(ReadTextField(block, kShortComment));
        SetTrack(track);
    } else {
        SetComment(ReadTextField(block, kLongComment));
        SetTrack(0);
    }
    SetGenreId(block[kGenreOffset]);
    return true;
}

bool TId3v1Tags::WriteToFile(int fileHandle, bool /*unicode*/) {
    // The base only checks the handle, so the flag passed here has no effect on the block.
    if (!TAuTags::WriteToFile(fileHandle, true))
        return false;
    // A block that already ends the file is not replaced: the file grows by 128 bytes and later
    // reads find the new block.
    if (FileSeek(fileHandle, 0, TFileSeekOrigin::fsoEnd) < 0)
        return false;

    // The block must start zeroed, because PutBytes leaves the rest of a field untouched and those
    // zeros end the shorter texts.
    Block block{};
    PutBytes(block, kMagic, kMagicText);
    PutTextField(block, kTitle, Title());
    PutTextField(block, kArtist, Artist());
    PutTextField(block, kAlbum, Album());
    // The field holds four digits, so 12345 is written as "1234"; year 0 becomes "0" followed by
    // three zeros.
    PutBytes(block, kYear, std::to_string(Year()));
    // A zero track byte cannot be told from the end of the comment, so a
    // track of 0 is written as a 30-byte comment.
    if (Track() != 0) {
        // The short field ends at offset 124, which keeps a long comment out of the marker and
        // track bytes at 125 and 126.
        PutTextField(block, kShortComment, Comment());
        block[kTrackMarkerOffset] = 0;
        block[kTrackOffset] = Track();
    } else {
        PutTextField(block, kLongComment, Comment());
    }
    // Goes through GenreId(), so an id outside the table, such as 255 read from another file, is
    // written as 12.
    block[kGenreOffset] = GenreId();
    return FileWrite(fileHandle, block) == static_cast<std::int64_t>(kBlockSize);
}
