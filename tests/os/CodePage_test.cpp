/*
 * Checks the conversions between byte strings, UTF-16 and Latin-1. The system pair has to give
 * back the bytes it was given, so a byte that does not decode travels as a lone surrogate. The
 * strict UTF-8 pair puts U+FFFD in place of malformed input instead, and Latin-1 falls back to a
 * question mark.
 */
#include "os/CodePage.h"

#include <gtest/gtest.h>

namespace {

// The program's byte strings are UTF-8 on every platform; on Windows the
// system units convert them to the system's UTF-16 and back.
TEST(CodePage, EveryByteSequenceRoundTrips) {
    std::string all;
    for (int i = 1; i < 256; ++i) all += static_cast<char>(i);
    const std::vector<std::string> samples{
        all,        "plain",    "\xc3\xa9t\xc3\xa9", "\xf0\x9f\x8e\xb5", "\xed\xa0\x80",
        "\xc0\xaf", "\xff\xfe", "\xe2\x82"};
    for (const auto& s : samples) EXPECT_EQ(WideToSystem(SystemToWide(s)), s);
    EXPECT_EQ(SystemToWide("\xc3\xa9"), u"\u00e9");
    EXPECT_EQ(SystemToWide("\xf0\x9f\x8e\xb5"), u"\U0001F3B5");
    // An undecodable byte is carried as 0xDC00 plus its value, here 0xDC00 + 0xFF = 0xDCFF.
    EXPECT_EQ(SystemToWide("\xff"), std::u16string(1, char16_t(0xDCFF)));
}

TEST(CodePage, LoneSurrogatesOutsideTheEscapeRangeBecomeQuestionMarks) {
    EXPECT_EQ(WideToSystem(std::u16string(1, char16_t(0xD800))), "?");
    // 0xDC10 would stand for byte 0x10, which is valid UTF-8 by itself and so needs no escape.
    EXPECT_EQ(WideToSystem(std::u16string(1, char16_t(0xDC10))), "?");
}

TEST(CodePage, Latin1Conversions) {
    EXPECT_EQ(SystemToLatin1("Caf\xc3\xa9 \xe2\x82\xac"), "Caf\xe9 ?");
    EXPECT_EQ(SystemToLatin1("\xff"), "?");
    EXPECT_EQ(Latin1ToSystem("Caf\xe9"), "Caf\xc3\xa9");
    EXPECT_EQ(Latin1ToSystem("ascii"), "ascii");
}

}  // namespace

namespace {

TEST(CodePage, StrictUtf8) {
    EXPECT_EQ(Utf8ToWide("Caf\xc3\xa9 \xf0\x9f\x8e\xb5"), u"Caf\u00e9 \U0001F3B5");
    // The literal is split because "\xffb" would be read as one longer hex escape.
    EXPECT_EQ(Utf8ToWide("a\xff"
                         "b\xc0\xaf"),
              u"a\ufffdb\ufffd\ufffd");
    EXPECT_EQ(Utf8ToWide("\xed\xa0\x80"), u"\ufffd\ufffd\ufffd");  // an encoded surrogate
    EXPECT_EQ(WideToUtf8(u"Caf\u00e9 \U0001F3B5"), "Caf\xc3\xa9 \xf0\x9f\x8e\xb5");
    EXPECT_EQ(WideToUtf8(std::u16string{u'a', char16_t(0xD800), u'b', char16_t(0xDC80)}),
              "a\xef\xbf\xbd"
              "b\xef\xbf\xbd");  // lone surrogates
}

}  // namespace
