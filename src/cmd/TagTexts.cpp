#include "cmd/TagTexts.h"

#include <algorithm>
#include <optional>
#include <string>

#include "audio/wave/WaveMetadata.h"
#include "cmd/myutility.h"
#include "os/CodePage.h"

namespace {

// The texts that go into the tags.
struct TTagTexts {
    std::string Title;
    std::string Artist;
    std::string Album;
    std::string Comment;
    std::string Genre;
    std::string Track;
    std::uint16_t Year = 0;
};

// An ID3v1 field holds 30 bytes of ISO-8859-1. A text that does not come
// back unchanged from that form would lose what the user typed.
bool Id3v1Holds(const std::string& text) {
    constexpr std::size_t kId3v1TextBytes = 30;
    const std::string latin1 = SystemToLatin1(text);
    return latin1.size() <= kId3v1TextBytes && Latin1ToSystem(latin1) == text;
}

// The year as the ID3v1 block holds it: four digits, or none.
std::string Id3v1YearText(std::uint16_t year) {
    const std::string text = std::to_string(year);
    return year != 0 && text.size() == 4 ? text : std::string();
}

// The year of a date: its leading digits ("2001-05-03" gives 2001).
std::optional<std::uint16_t> YearOfDate(const std::string& date) {
    const auto digits = static_cast<std::size_t>(
        std::find_if(date.begin(), date.end(), [](char c) { return c < '0' || c > '9'; }) -
        date.begin());
    if (digits == 0 || digits > 4)
        return std::nullopt;
    return static_cast<std::uint16_t>(std::stoi(date.substr(0, digits)));
}

// A field the command line gives (even empty) wins over the file's.
void TakeFromFile(const char* option, std::string& text, const std::string& fromFile) {
    if (!OptionGiven(option) && !fromFile.empty())
        text = fromFile;
}

TTagTexts TagTextsFor(const TDriverOptions& options) {
    TTagTexts texts;
    texts.Title = options.TitleText;
    texts.Artist = options.ArtistText;
    texts.Album = options.AlbumText;
    texts.Year = static_cast<std::uint16_t>(YearFromText(options.YearText));
    if (!options.Long.CopyTags)
        return texts;
    const TWaveMetadata file = ReadWaveMetadata(options.InputFile);
    TakeFromFile("-T", texts.Title, file.Title);
    TakeFromFile("-A", texts.Artist, file.Artist);
    TakeFromFile("-L", texts.Album, file.Album);
    texts.Comment = file.Comment;
    texts.Genre = file.Genre;
    texts.Track = file.Track;
    if (const auto year = YearOfDate(file.Year); year && !OptionGiven("-Y"))
        texts.Year = *year;
    return texts;
}

}  // namespace

void SetOutputTags(TMP3Out& mp3Out, const TDriverOptions& options) {
    const TTagTexts texts = TagTextsFor(options);
    TId3v1Tags& tags = *mp3Out.Id3v1Tags();
    tags.SetTitle(texts.Title);
    tags.SetArtist(texts.Artist);
    tags.SetAlbum(texts.Album);
    tags.SetYear(texts.Year);
    if (!texts.Comment.empty())
        tags.SetComment(texts.Comment);
    const bool textLost = !Id3v1Holds(texts.Title) || !Id3v1Holds(texts.Artist) ||
                          !Id3v1Holds(texts.Album) || !Id3v1Holds(texts.Comment) ||
                          !texts.Genre.empty() || !texts.Track.empty();
    if (!textLost && !options.Long.Id3v2)
        return;
    TId3v2Tags& id3v2 = *mp3Out.Id3v2Tags();
    id3v2.SetTitle(SystemToWide(texts.Title));
    id3v2.SetArtist(SystemToWide(texts.Artist));
    id3v2.SetAlbum(SystemToWide(texts.Album));
    id3v2.SetYear(Id3v1YearText(texts.Year));
    id3v2.SetGenre(SystemToWide(texts.Genre));
    id3v2.SetTrack(texts.Track);
    id3v2.SetComment(SystemToWide(texts.Comment));
    mp3Out.SetWriteId3v2Tag(true);
}
