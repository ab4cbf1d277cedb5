/*
 * Checks TAPEv2Tags as a store of 25 named values in memory. Property setters and SetValue write
 * to the same keys, which are matched without regard to case, and Assign fills them from another
 * tag object. The file operations report success on an open file but leave its bytes and position
 * alone.
 */
#include <gtest/gtest.h>

#include "audio/tags/AuTags.h"
#include "audio/tags/TagFiles.h"

namespace {

TEST(APEv2Tags, KeysMatchWithoutRegardToCase) {
    TAPEv2Tags tags;
    EXPECT_EQ(tags.KeyCount(), 25);
    tags.SetValue("Debut Album", TVariant(u"First"));
    EXPECT_EQ(tags.DebutAlbum(), u"First");
    EXPECT_EQ(tags.GetValue("debut album"), TVariant(u"First"));
    EXPECT_EQ(tags.KeyAt(0), "Abstract");
    EXPECT_EQ(tags.KeyAt(24), "Year");
}

TEST(APEv2Tags, PropertiesStoreTheirKinds) {
    TAPEv2Tags tags;
    tags.SetBarCode("0123456789012");
    tags.SetLabelCode("LC 0042");
    tags.SetFile_(u"file.wav");
    tags.SetSubTitle(u"Sub");
    tags.SetRecordDate("2001-02-03");
    EXPECT_EQ(tags.GetValue("EAN/UPC"), TVariant("0123456789012"));
    EXPECT_EQ(tags.GetValue("LC"), TVariant("LC 0042"));
    EXPECT_EQ(tags.GetValue("File"), TVariant(u"file.wav"));
    EXPECT_EQ(tags.GetValue("Subtitle"), TVariant(u"Sub"));
    EXPECT_EQ(tags.RecordDate(), "2001-02-03");
    const bool changedBefore = tags.Changed();
    tags.Clear();
    tags.SetISBN("");
    EXPECT_TRUE(changedBefore);
    EXPECT_FALSE(tags.Empty());  // empty text over Null is a change
}

TEST(APEv2Tags, AssignFromId3v1KeepsTheKinds) {
    TId3v1Tags id3v1;
    id3v1.SetTitle("Title");
    id3v1.SetArtist("Artist");
    id3v1.SetAlbum("Album");
    id3v1.SetYear(1999);
    id3v1.SetTrack(4);
    id3v1.SetComment("Comment");
    id3v1.SetGenre("Jazz");
    TAPEv2Tags tags;
    tags.SetComposer(u"cleared by the copy");
    tags.Assign(&id3v1);
    EXPECT_EQ(tags.Title(), u"Title");
    EXPECT_EQ(tags.Artist(), u"Artist");
    EXPECT_EQ(tags.Album(), u"Album");
    EXPECT_EQ(tags.Comment(), u"Comment");
    // The copy takes the stored number of "Jazz", not its name, so the genre text below is "8".
    EXPECT_EQ(tags.GetValue("Genre"), TVariant(std::uint8_t{8}));
    EXPECT_EQ(tags.Genre(), u"8");
    EXPECT_EQ(tags.GetValue("Year"), TVariant(std::uint16_t{1999}));
    EXPECT_EQ(tags.Track(), "4");
    // The source has no such key, and the value set before the copy is gone.
    EXPECT_TRUE(tags.GetValue("Composer").IsNull());
    TId3v2Tags id3v2;
    id3v2.Assign(&tags);  // no key in common
    EXPECT_TRUE(id3v2.Empty());
    EXPECT_TRUE(id3v2.GetValue("TIT2").IsNull());
}

TEST(APEv2Tags, FileOperationsChangeNothing) {
    const TagBytes content = ToBytes("APETAGEX and more");
    // The handle starts at position 4, so the check below shows that the position is kept.
    TFileHandle file = MemoryFileWith(content, 4);
    TAPEv2Tags tags;
    tags.SetTitle(u"x");
    EXPECT_TRUE(tags.HasTag(file.Get()));
    EXPECT_TRUE(tags.WriteToFile(file.Get(), true));
    EXPECT_TRUE(tags.ReadFromFile(file.Get()));
    // A read clears the values but loads none, so the object ends up empty yet changed.
    EXPECT_TRUE(tags.GetValue("Title").IsNull());
    EXPECT_TRUE(tags.Empty());
    EXPECT_TRUE(tags.Changed());
    EXPECT_EQ(FilePosition(file.Get()), 4);
    EXPECT_EQ(ContentOf(file.Get()), content);
    EXPECT_FALSE(tags.HasTag(kNoFileHandle));
}

}  // namespace
