#include "cmd/TagTexts.h"

#include <algorithm>
#include <optional>
#include <string>

#include "audio/InputFactory.h"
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

// The track number of a track text ("7" or "7/12"), when the ID3v1 block
// can hold it: 1 to 255.
std::optional<std::uint8_t> Id3v1Track(const std::string& track) {
    const auto digits = static_cast<std::size_t>(
        std::find_if(track.begin(), track.end(), [](char c) { return c < '0' || c > '9'; }) -
        track.begin());
    if (digits == 0 || digits > 3)
        return std::nullopt;
    const int number = std::stoi(track.substr(0, digits));
    if (number < 1 || number > 255)
        return std::nullopt;
    return static_cast<std::uint8_t>(number);
}

constexpr std::size_t kId3v1TextBytes = 30;
constexpr std::size_t kId3v1ShortCommentBytes = 28;  // the comment beside a track number

// An ID3v1 field holds 30 bytes of ISO-8859-1. A text that does not come
// back unchanged from that form would lose what the user typed.
bool Id3v1Holds(const std::string& text, std::size_t fieldBytes = kId3v1TextBytes) {
    const std::string latin1 = SystemToLatin1(text);
    return latin1.size() <= fieldBytes && Latin1ToSystem(latin1) == text;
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
void TakeFromFile(bool given, std::string& text, const std::string& fromFile) {
    if (!given && !fromFile.empty())
        text = fromFile;
}

TTagTexts TagTextsFor(const TDriverOptions& options) {
    TTagTexts texts;
    texts.Title = options.TitleText;
    texts.Artist = options.ArtistText;
    texts.Album = options.AlbumText;
    texts.Year = static_cast<std::uint16_t>(YearFromText(options.YearText));
    // Standard input is read once, by the conversion: it has no second pass.
    if (options.Long.CopyTags && !IsStandardInput(options.InputFile)) {
        const TInputTags file = ReadInputTags(options.InputFile);
        TakeFromFile(options.TitleGiven, texts.Title, file.Title);
        TakeFromFile(options.ArtistGiven, texts.Artist, file.Artist);
        TakeFromFile(options.AlbumGiven, texts.Album, file.Album);
        texts.Comment = file.Comment;
        texts.Genre = file.Genre;
        texts.Track = file.Track;
        if (const auto year = YearOfDate(file.Year); year && !options.YearGiven)
            texts.Year = *year;
    }
    // What the command line gives wins over the file's.
    texts.Comment = options.Long.Comment.value_or(texts.Comment);
    texts.Genre = options.Long.Genre.value_or(texts.Genre);
    texts.Track = options.Long.Track.value_or(texts.Track);
    return texts;
}

// Readers disagree on the encoding of ID3v1 text beyond plain ASCII (some
// take ISO-8859-1, some the system's code page), so such a text is given in
// an ID3v2 tag as well.
bool IsPlainAscii(const std::string& text) {
    constexpr unsigned char kLastAscii = 0x7F;
    return std::ranges::all_of(text,
                               [](char c) { return static_cast<unsigned char>(c) <= kLastAscii; });
}

// A file's genre and track go into the ID3v1 block, which then has a
// comment of 28 bytes; true when the block holds them as given: a genre of
// the ID3v1 list, a plain track number from 1 to 255.
bool PutGenreAndTrack(TMP3Out& mp3Out, const TTagTexts& texts) {
    if (texts.Genre.empty() && texts.Track.empty())
        return true;
    TId3v1Tags& tags = *mp3Out.Id3v1Tags();
    mp3Out.SetWriteId3v1TrackAndGenre(true);
    const auto track = Id3v1Track(texts.Track);
    if (track)
        tags.SetTrack(*track);
    if (!texts.Genre.empty())
        tags.SetGenre(texts.Genre);
    const bool trackHeld = texts.Track.empty() || (track && std::to_string(*track) == texts.Track);
    const bool genreHeld = texts.Genre.empty() || tags.Genre() == texts.Genre;
    const std::size_t commentBytes = track ? kId3v1ShortCommentBytes : kId3v1TextBytes;
    return trackHeld && genreHeld && Id3v1Holds(texts.Comment, commentBytes);
}

}  // namespace

void SetOutputTags(TMP3Out& mp3Out, const TDriverOptions& options,
                   const std::optional<TId3v2Picture>& cover) {
    const TTagTexts texts = TagTextsFor(options);
    TId3v1Tags& tags = *mp3Out.Id3v1Tags();
    tags.SetTitle(texts.Title);
    tags.SetArtist(texts.Artist);
    tags.SetAlbum(texts.Album);
    tags.SetYear(texts.Year);
    if (!texts.Comment.empty())
        tags.SetComment(texts.Comment);
    const bool genreAndTrackHeld = PutGenreAndTrack(mp3Out, texts);
    const bool textLost = !Id3v1Holds(texts.Title) || !Id3v1Holds(texts.Artist) ||
                          !Id3v1Holds(texts.Album) || !Id3v1Holds(texts.Comment) ||
                          !genreAndTrackHeld;
    const bool textAmbiguous =
        !IsPlainAscii(texts.Title) || !IsPlainAscii(texts.Artist) || !IsPlainAscii(texts.Album);
    if (!textLost && !textAmbiguous && !options.Long.Id3v2 && !cover)
        return;
    TId3v2Tags& id3v2 = *mp3Out.Id3v2Tags();
    id3v2.SetTitle(SystemToWide(texts.Title));
    id3v2.SetArtist(SystemToWide(texts.Artist));
    id3v2.SetAlbum(SystemToWide(texts.Album));
    id3v2.SetYear(Id3v1YearText(texts.Year));
    id3v2.SetGenre(SystemToWide(texts.Genre));
    id3v2.SetTrack(texts.Track);
    id3v2.SetComment(SystemToWide(texts.Comment));
    if (cover)
        mp3Out.SetCoverPicture(*cover);
    mp3Out.SetWriteId3v2Tag(true);
}
