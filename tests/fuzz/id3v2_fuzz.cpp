// Fuzz target of the ID3v2 tag kind.
//
// 1. The input is the content of a file: HasTag and ReadFromFile must agree,
//    HasTag must keep the position, and nothing may crash or hang.
// 2. The values read are written with WriteToFile in front of the same
//    content; the content must follow the new tag unchanged, and reading the
//    new tag must give back what was written.
// 3. Values cut from the input are written with and without unicode and read
//    back the same way.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "audio/tags/AuTags.h"
#include "os/CodePage.h"
#include "os/FileHandle.h"

namespace {

void Require(bool condition) {
    if (!condition)
        std::abort();
}

TFileHandle FileHolding(const std::uint8_t* data, std::size_t size) {
    TFileHandle file(MemoryFileCreate());
    Require(file.Valid());
    Require(FileWrite(file.Get(), {data, size}) == static_cast<std::int64_t>(size));
    Require(FileSeek(file.Get(), 0, TFileSeekOrigin::fsoBeginning) == 0);
    return file;
}

// What a value reads back as after WriteToFile: empty text leaves no frame,
// wide text written as UTF-8 comes back well-formed, everything else comes
// back as ISO-8859-1 text in the system code page, and so does every link.
TVariant ExpectedAfterWriting(const TVariant& value, bool unicode, bool isLink) {
    if (unicode && !isLink && value.IsWideString()) {
        if (value.WideString().empty())
            return TVariant::Null();
        return TVariant(Utf8ToWide(WideToUtf8(value.WideString())));
    }
    const std::string latin1 = SystemToLatin1(VarToString(value));
    if (latin1.empty())
        return TVariant::Null();
    return TVariant(Latin1ToSystem(latin1));
}

// Writes tags in front of content, checks the content behind the tag and
// that every written key reads back.
void RoundTrip(const TId3v2Tags& tags, bool unicode, const std::uint8_t* data, std::size_t size) {
    TFileHandle file = FileHolding(data, size);
    TId3v2Tags writer;
    writer.Assign(&tags);
    Require(writer.WriteToFile(file.Get(), unicode));
    const std::int64_t length = FileGetSize(file.Get());
    Require(FilePosition(file.Get()) == length);
    const std::int64_t tagLength = length - static_cast<std::int64_t>(size);
    Require(tagLength >= 16 && tagLength % 16 == 0);

    std::vector<std::uint8_t> rest(size);
    Require(FileSeek(file.Get(), tagLength, TFileSeekOrigin::fsoBeginning) == tagLength);
    Require(FileRead(file.Get(), rest) == static_cast<std::int64_t>(size));
    Require(std::equal(rest.begin(), rest.end(), data));

    Require(FileSeek(file.Get(), 0, TFileSeekOrigin::fsoBeginning) == 0);
    TId3v2Tags reader;
    Require(reader.ReadFromFile(file.Get()));
    Require(FilePosition(file.Get()) == tagLength);
    for (const std::string_view id : TId3v2Tags::LongFrameIds) {
        const std::string key(id);
        if (key == "COMM")
            continue;
        Require(reader.GetValue(key) ==
                ExpectedAfterWriting(tags.GetValue(key), unicode, key == "WXXX"));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TFileHandle file = FileHolding(data, size);
    TId3v2Tags tags;
    const bool hasTag = tags.HasTag(file.Get());
    Require(FilePosition(file.Get()) == 0);
    Require(tags.ReadFromFile(file.Get()) == hasTag);
    RoundTrip(tags, true, data, size);

    // Values cut from the input at its zero bytes, alternately wide and byte text.
    TId3v2Tags chosen;
    std::size_t start = 0;
    std::size_t k = 0;
    for (std::size_t i = 0; i <= size && k < TId3v2Tags::kFrameIdCount; ++i) {
        if (i < size && data[i] != 0)
            continue;
        const std::string piece(reinterpret_cast<const char*>(data) + start, i - start);
        const std::string key(TId3v2Tags::LongFrameIds[k]);
        if (k % 2 == 0)
            chosen.SetValue(key, TVariant(Utf8ToWide(piece)));
        else
            chosen.SetValue(key, TVariant(Latin1ToSystem(piece)));
        start = i + 1;
        ++k;
    }
    RoundTrip(chosen, size > 0 && (data[0] & 1), nullptr, 0);
    return 0;
}
