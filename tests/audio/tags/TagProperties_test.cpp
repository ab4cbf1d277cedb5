/*
 * Checks the published property tables of the three tag classes: the names GetPropList yields and
 * their order, then whether a value set through a table entry lands in the tag. The second test
 * writes through an entry and reads back by another route, such as a getter, GetValue or a related
 * property.
 */
#include <gtest/gtest.h>

#include "audio/tags/AuTags.h"
#include "runtime/PublishedProperties.h"

namespace {

std::vector<std::string> PropertyNames(const TPersistent& object) {
    std::vector<std::string> names;
    for (const TPropInfo* info : GetPropList(object)) names.push_back(info->Name);
    return names;
}

TEST(TagProperties, PublishedInOrder) {
    EXPECT_EQ(PropertyNames(TId3v1Tags()),
              (std::vector<std::string>{"Title", "Artist", "Album", "Year", "Comment", "Track",
                                        "Genre", "GenreId"}));
    EXPECT_EQ(
        PropertyNames(TId3v2Tags()),
        (std::vector<std::string>{"Artist", "Album", "Genre", "Year", "Track", "Title", "Comment",
                                  "Composer", "Encoder", "Copyright", "Language", "Link"}));
    const std::vector<std::string> ape = PropertyNames(TAPEv2Tags());
    // Stops the test here on a wrong count, because the indexes below reach up to 24.
    ASSERT_EQ(ape.size(), 25u);
    EXPECT_EQ(ape[3], "DebutAlbum");
    EXPECT_EQ(ape[9], "BarCode");
    EXPECT_EQ(ape[17], "File_");
    EXPECT_EQ(ape[24], "Comment");
}

TEST(TagProperties, AccessThroughTheTable) {
    TId3v1Tags id3v1;
    // The lower-case name finds the Title entry, so the lookup ignores case.
    FindPropInfo(id3v1, "title")->SetStr(id3v1, "Song");
    FindPropInfo(id3v1, "Year")->SetOrd(id3v1, 1999);
    FindPropInfo(id3v1, "Genre")->SetStr(id3v1, "rock");
    EXPECT_EQ(id3v1.Title(), "Song");
    EXPECT_EQ(FindPropInfo(id3v1, "Year")->GetOrd(id3v1), 1999);
    // Setting Genre to "rock" also changed GenreId: both properties show one stored genre, and
    // rock is number 17.
    EXPECT_EQ(FindPropInfo(id3v1, "GenreId")->GetOrd(id3v1), 17);
    EXPECT_EQ(FindPropInfo(id3v1, "GenreId")->Kind, TTypeKind::tkInteger);

    TId3v2Tags id3v2;
    const TPropInfo* title = FindPropInfo(id3v2, "Title");
    ASSERT_EQ(title->Kind, TTypeKind::tkWString);
    title->SetWideStr(id3v2, u"Wide");
    EXPECT_EQ(id3v2.GetValue("TIT2"), TVariant(u"Wide"));
    EXPECT_EQ(FindPropInfo(id3v2, "Track")->Kind, TTypeKind::tkLString);

    TAPEv2Tags ape;
    FindPropInfo(ape, "BarCode")->SetStr(ape, "123");
    // The property name and the stored key differ: BarCode is kept under "EAN/UPC".
    EXPECT_EQ(ape.GetValue("EAN/UPC"), TVariant("123"));
}

}  // namespace
