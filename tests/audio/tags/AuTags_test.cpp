/*
 * Pins down the keyed store that the tag kinds share. AddKey creates a key with its first value
 * and counts as no change; SetValue replaces the value of a key that exists; the typed readers
 * convert a value on its way out. Assign clears the target and then copies the keys both objects
 * have. Empty and Changed are separate states: Clear makes an object empty again but leaves it
 * changed.
 */
#include "audio/tags/AuTags.h"

#include <gtest/gtest.h>

#include "audio/tags/TagFiles.h"
#include "runtime/Exception.h"

namespace {

// A tag object that is no tag kind, and a persistent object that is no tag.
class TTwoKeyTags : public TAuTags {
  public:
    // The keys come from the constructor, so every object has them before its first use. "count"
    // starts with a value, which still leaves a new object empty and unchanged.
    TTwoKeyTags() {
        AddKey("Name", TVariant::Null());
        AddKey("count", TVariant(std::uint8_t{3}));
    }
};
class TNotATag : public TPersistent {};

TEST(AuTags, AddKeyKeepsKeysSortedIgnoringCaseAndDuplicates) {
    TTwoKeyTags tags;
    EXPECT_TRUE(tags.AddKey("NAME", TVariant("other")));  // present: nothing changes
    EXPECT_FALSE(tags.AddKey("", TVariant::Null()));
    EXPECT_TRUE(tags.AddKey("beta", TVariant::Null()));
    ASSERT_EQ(tags.KeyCount(), 3);
    // Ignoring case the order is beta, count, Name. A comparison by byte value would put "Name"
    // first, as capitals come before small letters.
    EXPECT_EQ(tags.KeyAt(0), "beta");
    EXPECT_EQ(tags.KeyAt(1), "count");
    EXPECT_EQ(tags.KeyAt(2), "Name");
    // An index on either side of the range gives an empty key and no error.
    EXPECT_EQ(tags.KeyAt(-1), "");
    EXPECT_EQ(tags.KeyAt(3), "");
    EXPECT_TRUE(tags.GetValue("name").IsNull());
    EXPECT_TRUE(tags.Empty());
    EXPECT_FALSE(tags.Changed());
}

TEST(AuTags, SetValueFollowsTheSameValueRule) {
    struct Case {
        const char* what;
        TVariant stored;
        TVariant next;
        bool changes;
    };
    // Numbers compare by value whatever their width, and byte text compares with wide text by its
    // characters. Text is case-sensitive, and a number never equals its text. Null, unassigned and
    // empty text are three different values.
    const std::vector<Case> cases{
        {"null over null", TVariant::Null(), TVariant::Null(), false},
        {"empty text over null", TVariant::Null(), TVariant(""), true},
        {"unassigned over null", TVariant::Null(), TVariant(), true},
        {"null over unassigned", TVariant(), TVariant::Null(), true},
        {"unassigned over unassigned", TVariant(), TVariant(), false},
        {"same text", TVariant("Rock"), TVariant("Rock"), false},
        {"text differing in case", TVariant("Rock"), TVariant("rock"), true},
        {"same number, other width", TVariant(std::uint8_t{5}), TVariant(std::int32_t{5}), false},
        {"other number", TVariant(std::uint8_t{5}), TVariant(std::uint8_t{6}), true},
        {"number and its text", TVariant(std::uint8_t{5}), TVariant("5"), true},
        {"byte and wide text alike", TVariant("Caf\xc3\xa9"), TVariant(u"Caf\u00e9"), false},
    };
    for (const Case& c : cases) {
        TTwoKeyTags tags;
        // AddKey sets no flag, so the checks below see the effect of SetValue alone.
        tags.AddKey("value", c.stored);
        tags.SetValue("VALUE", c.next);
        EXPECT_EQ(tags.Changed(), c.changes) << c.what;
        EXPECT_EQ(tags.Empty(), !c.changes) << c.what;
    }
}

TEST(AuTags, SetValueOfAnAbsentKeyChangesNothing) {
    TTwoKeyTags tags;
    tags.SetValue("missing", TVariant("x"));
    EXPECT_TRUE(tags.Empty());
    EXPECT_FALSE(tags.Changed());
    EXPECT_TRUE(tags.GetValue("missing").IsNull());
    EXPECT_EQ(tags.GetAsString("missing"), "");
    EXPECT_EQ(tags.GetAsInteger("missing"), 0);
}

TEST(AuTags, SettingTheSameTextAgainIsNoChangeUntilCleared) {
    TTwoKeyTags tags;
    tags.SetValue("name", TVariant("Song"));
    EXPECT_FALSE(tags.Empty());
    EXPECT_TRUE(tags.Changed());
    tags.SetValue("name", TVariant("Song"));
    // The second call changes nothing, but it does not take back the first change either.
    EXPECT_FALSE(tags.Empty());
    tags.Clear();
    EXPECT_TRUE(tags.Empty());
    EXPECT_TRUE(tags.Changed());
    EXPECT_TRUE(tags.GetValue("count").IsNull());
    tags.SetValue("name", TVariant("Song"));
    // Clear left Null under the key, so the same text is a change once more.
    EXPECT_FALSE(tags.Empty());
}

TEST(AuTags, TypedReaders) {
    struct Case {
        TVariant stored;
        std::int32_t asInteger;
        std::string asString;
        std::u16string asWide;
    };
    // A text counts as a number only as a whole: blanks in front, a sign and "$" for hexadecimal
    // are accepted, so "$1F" is 1 * 16 + 15 = 31, while "42a" gives 0. "2147483648" is one above
    // the largest 32-bit value and gives 0 too, whereas the smallest value still fits.
    const std::vector<Case> cases{
        {TVariant(" 42"), 42, " 42", u" 42"},
        {TVariant("42a"), 0, "42a", u"42a"},
        {TVariant("$1F"), 31, "$1F", u"$1F"},
        {TVariant("-$1f"), -31, "-$1f", u"-$1f"},
        {TVariant(u"+17"), 17, "+17", u"+17"},
        {TVariant("2147483648"), 0, "2147483648", u"2147483648"},
        {TVariant("-2147483648"), INT32_MIN, "-2147483648", u"-2147483648"},
        {TVariant(""), 0, "", u""},
        {TVariant(std::uint16_t{1999}), 1999, "1999", u"1999"},
        {TVariant(std::int8_t{-3}), -3, "-3", u"-3"},
        {TVariant(u"\u00e9"), 0, "\xc3\xa9", u"\u00e9"},
        {TVariant("\xc3\xa9"), 0, "\xc3\xa9", u"\u00e9"},
        {TVariant::Null(), 0, "", u""},
        {TVariant(), 0, "", u""},
    };
    for (const Case& c : cases) {
        TTwoKeyTags tags;
        tags.AddKey("v", c.stored);
        EXPECT_EQ(tags.GetAsInteger("V"), c.asInteger) << tags.GetAsString("v");
        EXPECT_EQ(tags.GetAsString("v"), c.asString);
        EXPECT_EQ(tags.GetAsWideString("v"), c.asWide);
    }
}

TEST(AuTags, AssignCopiesTheCommonKeysAndClearsFirst) {
    TTwoKeyTags source;
    source.SetValue("name", TVariant(u"Wide"));
    TId3v1Tags id3v1;
    id3v1.SetTitle("Old");
    id3v1.Assign(&source);  // no key in common
    EXPECT_TRUE(id3v1.GetValue("title").IsNull());
    // A new TId3v1Tags holds a genre, so Null here shows that Assign clears the defaults as well.
    EXPECT_TRUE(id3v1.GetValue("genre").IsNull());
    EXPECT_TRUE(id3v1.Empty());
    EXPECT_TRUE(id3v1.Changed());

    TTwoKeyTags copy;
    copy.Assign(&source);
    EXPECT_EQ(copy.GetValue("name"), TVariant(u"Wide"));
    // The initial 3 is copied although it was never set through SetValue: Assign goes by the keys,
    // not by what changed.
    EXPECT_EQ(copy.GetValue("count"), TVariant(std::uint8_t{3}));
    EXPECT_FALSE(copy.Empty());
}

TEST(AuTags, AssignFromId3v2ToId3v1CarriesNothing) {
    TId3v2Tags id3v2;
    id3v2.SetTitle(u"Title");
    id3v2.SetAlbum(u"Album");
    TId3v1Tags id3v1;
    // The two kinds name their keys differently: the title is "TIT2" in one and "title" in the
    // other, so nothing matches and only the clearing remains.
    id3v1.Assign(&id3v2);
    for (std::int32_t i = 0; i < id3v1.KeyCount(); ++i)
        EXPECT_TRUE(id3v1.GetValue(id3v1.KeyAt(i)).IsNull()) << id3v1.KeyAt(i);
    EXPECT_TRUE(id3v1.Empty());
    EXPECT_TRUE(id3v1.Changed());
    EXPECT_EQ(id3v1.GenreId(), 0);  // a Null genre reads as the number 0
}

TEST(AuTags, AssignToAnotherTagObjectAndToSelf) {
    TTwoKeyTags source;
    source.SetValue("name", TVariant("x"));
    TTwoKeyTags dest;
    TPersistent& asPersistent = dest;
    // The call goes through the base class, so it must reach the tag object's own Assign by
    // virtual dispatch.
    asPersistent.Assign(&source);
    EXPECT_EQ(dest.GetAsString("name"), "x");
    // Assigning an object to itself keeps its values.
    source.Assign(&source);
    // Clearing first, as for any other source, would have lost the value before it was copied.
    EXPECT_EQ(source.GetAsString("name"), "x");
    EXPECT_TRUE(source.Changed());
}

TEST(AuTags, AssignFromOrToSomethingElseIsTheAssignError) {
    TTwoKeyTags tags;
    TNotATag other;
    EXPECT_THROW(tags.Assign(nullptr), EConvertError);
    EXPECT_THROW(tags.Assign(&other), EConvertError);
    // The source is a tag object this time; the target is what cannot take it.
    EXPECT_THROW(other.Assign(&tags), EConvertError);
    try {
        tags.Assign(nullptr);
    } catch (const EConvertError& e) {
        // rfind with position 0 looks at the start only, so this tests a prefix and leaves the
        // class name after it open.
        EXPECT_EQ(e.Message().rfind("Cannot assign a nil to a ", 0), 0u) << e.Message();
    }
}

TEST(AuTags, BaseFileOperations) {
    TTwoKeyTags tags;
    tags.SetValue("name", TVariant("kept"));
    EXPECT_FALSE(tags.HasTag(kNoFileHandle));
    EXPECT_FALSE(tags.WriteToFile(kNoFileHandle, true));
    EXPECT_FALSE(tags.ReadFromFile(kNoFileHandle));
    // Without a file the read fails before it clears anything.
    EXPECT_EQ(tags.GetAsString("name"), "kept");

    TFileHandle file = MemoryFileWith(ToBytes("content"));
    EXPECT_TRUE(tags.HasTag(file.Get()));
    EXPECT_TRUE(tags.WriteToFile(file.Get(), false));
    EXPECT_TRUE(tags.ReadFromFile(file.Get()));
    // With a file the base read reports success, having cleared the values and loaded nothing. The
    // base HasTag is true for this file although it holds no tag.
    EXPECT_TRUE(tags.GetValue("name").IsNull());
    EXPECT_EQ(ContentOf(file.Get()), ToBytes("content"));
}

}  // namespace
