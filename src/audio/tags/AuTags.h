// Tag objects: fixed sets of named values with typed access by key, and the
// three tag kinds built on them.
//
//   TAuTags     the container (AuTags.cpp)
//   TId3v1Tags  the 128-byte block at the end of an MP3 file (Id3v1Tags.cpp)
//   TId3v2Tags  the tag in front of an MP3 file: reads versions 2.2 to 2.4,
//               writes 2.4 (Id3v2Tags.cpp)
//   TAPEv2Tags  the items of an APEv2 tag, without a file form (APEv2Tags.cpp)
//
// A kind decides in its constructor which keys exist and what each starts
// with; afterwards values are read and written by key (compared without
// regard to letter case) but no key is added or removed. Values are copied
// between objects of any kinds by key name, so only the keys both kinds have
// are carried over.
//
// The file operations take an open file handle (kNoFileHandle for none) and
// report failure through their Boolean result only; none of them raises.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/Classes.h"
#include "runtime/PublishedProperties.h"
#include "runtime/Variant.h"

// The value record of one key.
struct TTagValueInfo {
    TVariant Value;
};

class TAuTags : public TPersistent {
  public:
    TAuTags();
    ~TAuTags() override;

    // Clears this object, then copies every value of a tag object of any kind
    // whose key this object has. Anything that is not a tag object is asked
    // to assign itself (the persistent base's rule).
    void Assign(const TPersistent* source) override;

    // True when handle is a file; the base looks at nothing else.
    virtual bool HasTag(int fileHandle);
    // False for no file, with the values left alone; otherwise clears the
    // values and returns true. The kinds call this first.
    virtual bool ReadFromFile(int fileHandle);
    // True when handle is a file; the base writes nothing. Only the ID3v2
    // kind looks at unicode.
    virtual bool WriteToFile(int fileHandle, bool unicode);

    // Adds a key with its initial value unless the key is empty or present;
    // true whenever the key is not empty. The flags are not touched.
    bool AddKey(const std::string& key, const TVariant& initial);

    std::int32_t KeyCount() const;
    // The key at index in sorted order; empty when index is out of range.
    std::string KeyAt(std::int32_t index) const;

    // A copy of the stored value; Null for a key that is not there.
    TVariant GetValue(const std::string& key) const;
    // Stores value when the key is there and value is not the same as the
    // stored one (VarSameValue); a change clears Empty and sets Changed.
    void SetValue(const std::string& key, const TVariant& value);

    // Typed readers: 0 or empty text for a key that is not there, for Null
    // and for unassigned.
    std::int32_t GetAsInteger(const std::string& key) const;
    std::string GetAsString(const std::string& key) const;
    std::u16string GetAsWideString(const std::string& key) const;

    // Every value becomes Null; Empty and Changed both become true.
    void Clear();

    // True until a value is changed, and again after Clear.
    bool Empty() const { return empty_; }
    // True once a value was changed or the object was cleared.
    bool Changed() const { return changed_; }

  protected:
    // Clears dest, a tag object of any kind, and copies this object's values
    // into it; raises the persistent base's assign error for anything else.
    void AssignTo(TPersistent* dest) const override;

  private:
    struct Entry {
        std::string key;
        TTagValueInfo info;
    };

    // The entry for key, or null.
    const Entry* Find(const std::string& key) const;
    Entry* Find(const std::string& key);
    void CopyValuesFrom(const TAuTags& source);

    std::vector<Entry> entries_;  // sorted by key, letter case ignored
    bool empty_ = true;
    bool changed_ = false;
};

using TId3v1TagsGenreId = std::uint8_t;

class TId3v1Tags : public TAuTags, public TPublished {
  public:
    // The genre names of the ID3v1 genre list and its common extension; a
    // genre id is an index into this table.
    static constexpr std::size_t kGenreCount = 148;
    static const std::array<std::string_view, kGenreCount> GenreNames;
    // The genre a fresh object has ("Other"), and what an id outside the
    // table reads as.
    static constexpr TId3v1TagsGenreId kDefaultGenreId = 12;

    TId3v1Tags();

    // Title, Artist, Album, Year, Comment, Track, Genre, GenreId.
    const TPropertyTable& ClassProperties() const override;

    // True when the file ends with a block; the position is kept.
    bool HasTag(int fileHandle) override;
    // Clears the values and fills them from the block that ends the file;
    // false when there is none. Afterwards the position is wherever the
    // block detection left it (the end of the file after a block).
    bool ReadFromFile(int fileHandle) override;
    // Appends one block built from the properties; true when all 128 bytes
    // were written. Unicode is ignored: the block holds ISO-8859-1 text.
    bool WriteToFile(int fileHandle, bool unicode) override;

    std::string Title() const;
    void SetTitle(const std::string& value);
    // Text only: a number stored under "artist" reads as empty text.
    std::string Artist() const;
    void SetArtist(const std::string& value);
    std::string Album() const;
    void SetAlbum(const std::string& value);
    std::uint16_t Year() const;
    void SetYear(std::uint16_t value);
    std::string Comment() const;
    void SetComment(const std::string& value);
    std::uint8_t Track() const;
    void SetTrack(std::uint8_t value);
    // The name of GenreId. Writing looks the name up (blanks and control
    // characters around it ignored, letter case of A to Z ignored) and keeps
    // the previous genre when it is not in the table.
    std::string Genre() const;
    void SetGenre(const std::string& value);
    // The stored genre id, or kDefaultGenreId when it is outside the table.
    // Writing stores the byte unchanged.
    TId3v1TagsGenreId GenreId() const;
    void SetGenreId(TId3v1TagsGenreId value);
};

// One text frame of a tag that BuildId3v24TextTag assembles.
struct TId3v2TextFrame {
    std::string_view Id;  // four characters, for example "TIT2"
    std::string Utf8Text;
};

// A version-2.4 tag in the layout TId3v2Tags::WriteToFile writes, with every
// frame in UTF-8 (encoding 3), for an output that writes the tag itself in
// front of its data. A "COMM" frame gets the language "XXX" (not known) and
// an empty description before its text. Frames with empty text are left out; with none left the
// tag is the header and its padding. Empty when a frame is too large for the
// format's 28-bit sizes.
//
// With a picture the tag carries it after the text frames as an "APIC" front
// cover with an empty description.
struct TId3v2Picture {
    std::string MimeType;  // "image/jpeg" or "image/png"
    std::vector<std::uint8_t> Data;
};
std::vector<std::uint8_t> BuildId3v24TextTag(std::span<const TId3v2TextFrame> frames,
                                             const TId3v2Picture* picture = nullptr);

class TId3v2Tags : public TAuTags, public TPublished {
  public:
    // Frame identifiers of version 2.2 and of versions 2.3 and 2.4; property
    // k uses entry k of the table that LongIds selects.
    static constexpr std::size_t kFrameIdCount = 12;
    static constexpr std::array<std::string_view, kFrameIdCount> ShortFrameIds{
        "TAL", "TP1", "TCO", "TT2", "TRK", "TYE", "COM", "TCM", "TEN", "TCR", "TLA", "WXX"};
    static constexpr std::array<std::string_view, kFrameIdCount> LongFrameIds{
        "TALB", "TPE1", "TCON", "TIT2", "TRCK", "TYER",
        "COMM", "TCOM", "TENC", "TCOP", "TLAN", "WXXX"};

    TId3v2Tags();

    // Artist, Album, Genre, Year, Track, Title, Comment, Composer, Encoder,
    // Copyright, Language, Link.
    const TPropertyTable& ClassProperties() const override;

    // True when a valid tag header starts at the current position, which is
    // kept.
    bool HasTag(int fileHandle) override;
    // Clears the values and reads the tag that starts at the current
    // position. True when its header is valid; the position is then the
    // first byte after the tag, even when the frames could not all be read.
    bool ReadFromFile(int fileHandle) override;
    // Puts a new version-2.4 tag in front of the file's content (an existing
    // tag stays behind it). With unicode, values held as wide strings are
    // written as UTF-8; everything else as ISO-8859-1. False, with the file
    // as it was, when it cannot be grown or mapped or would reach 4 GiB.
    bool WriteToFile(int fileHandle, bool unicode) override;

    // True: the properties use LongFrameIds. Set by ReadFromFile to whether
    // the tag read was not version 2.2.
    bool LongIds() const { return longIds_; }

    std::u16string Artist() const;
    void SetArtist(const std::u16string& value);
    std::u16string Album() const;
    void SetAlbum(const std::u16string& value);
    std::u16string Genre() const;
    void SetGenre(const std::u16string& value);
    std::string Year() const;
    void SetYear(const std::string& value);
    std::string Track() const;
    void SetTrack(const std::string& value);
    std::u16string Title() const;
    void SetTitle(const std::u16string& value);
    std::u16string Comment() const;
    void SetComment(const std::u16string& value);
    std::u16string Composer() const;
    void SetComposer(const std::u16string& value);
    std::u16string Encoder() const;
    void SetEncoder(const std::u16string& value);
    std::u16string Copyright() const;
    void SetCopyright(const std::u16string& value);
    std::u16string Language() const;
    void SetLanguage(const std::u16string& value);
    std::u16string Link() const;
    void SetLink(const std::u16string& value);

  private:
    // Indexes into the frame identifier tables.
    enum FrameIndex : std::size_t {
        kAlbum,
        kArtist,
        kGenre,
        kTitle,
        kTrack,
        kYear,
        kComment,
        kComposer,
        kEncoder,
        kCopyright,
        kLanguage,
        kLink
    };

    std::string PropertyKey(FrameIndex index) const;
    std::u16string WideProperty(FrameIndex index) const;
    void SetWideProperty(FrameIndex index, const std::u16string& value);
    void ReadFrames(int fileHandle, std::uint8_t majorVersion, std::int64_t tagEnd);
    // The frames of the tag to write; fits is false when a text is too long
    // for a frame size.
    std::vector<std::uint8_t> BuildFrames(bool unicode, bool& fits) const;

    bool longIds_ = true;
};

// The items of an APEv2 tag under their item keys. It has no file form: the
// file operations are the container's.
class TAPEv2Tags : public TAuTags, public TPublished {
  public:
    TAPEv2Tags();

    // One property per item key, in the order of the keys.
    const TPropertyTable& ClassProperties() const override;

    std::u16string Artist() const;
    void SetArtist(const std::u16string& value);
    std::u16string Composer() const;
    void SetComposer(const std::u16string& value);
    std::u16string Album() const;
    void SetAlbum(const std::u16string& value);
    std::u16string DebutAlbum() const;
    void SetDebutAlbum(const std::u16string& value);
    std::u16string Publisher() const;
    void SetPublisher(const std::u16string& value);
    std::u16string Conductor() const;
    void SetConductor(const std::u16string& value);
    std::u16string Copyright() const;
    void SetCopyright(const std::u16string& value);
    std::string ISBN() const;
    void SetISBN(const std::string& value);
    std::string ISRC() const;
    void SetISRC(const std::string& value);
    std::string BarCode() const;
    void SetBarCode(const std::string& value);
    std::string LabelCode() const;
    void SetLabelCode(const std::string& value);
    std::string Catalog() const;
    void SetCatalog(const std::string& value);
    std::u16string Language() const;
    void SetLanguage(const std::u16string& value);
    std::u16string Genre() const;
    void SetGenre(const std::u16string& value);
    std::string Year() const;
    void SetYear(const std::string& value);
    std::string RecordDate() const;
    void SetRecordDate(const std::string& value);
    std::u16string RecordLocation() const;
    void SetRecordLocation(const std::u16string& value);
    std::u16string File_() const;
    void SetFile_(const std::u16string& value);
    std::u16string Related() const;
    void SetRelated(const std::u16string& value);
    std::u16string Abstract() const;
    void SetAbstract(const std::u16string& value);
    std::u16string Bibliography() const;
    void SetBibliography(const std::u16string& value);
    std::string Track() const;
    void SetTrack(const std::string& value);
    std::u16string Title() const;
    void SetTitle(const std::u16string& value);
    std::u16string SubTitle() const;
    void SetSubTitle(const std::u16string& value);
    std::u16string Comment() const;
    void SetComment(const std::u16string& value);
};
