/*
 * Checks how a string list joins its lines into one text and splits a text into lines, how it
 * looks lines up, and how it is assigned from another list.
 */
#include "runtime/StringList.h"

#include <gtest/gtest.h>

namespace {

TEST(StringList, TextEndsEveryLineWithCrLf) {
    TStringList list;
    list.Add("a");
    list.Add("b");
    EXPECT_EQ(list.Text(), "a\r\nb\r\n");
    list.Clear();
    EXPECT_EQ(list.Text(), "");
}

TEST(StringList, SettingTextSplitsAtCrLfCrOrLf) {
    // A line break ends a line and does not begin another one, so "a\r\nb\r\n" and "a\nb" both
    // give two lines. "\n" is one empty line, and the empty text has none.
    const std::pair<const char*, std::vector<std::string>> rows[] = {
        {"a\r\nb\r\n", {"a", "b"}},     {"a\nb", {"a", "b"}}, {"a\rb\r", {"a", "b"}},
        {"a\r\n\r\nb", {"a", "", "b"}}, {"\n", {""}},         {"", {}},
    };
    TStringList list;
    for (const auto& [text, lines] : rows) {
        list.SetText(text);
        EXPECT_EQ(list.Lines(), lines) << text;
    }
}

TEST(StringList, IndexOfIgnoresCaseUnlessAsked) {
    TStringList list;
    list.Add("RegistryKey");
    list.Add("Tag");
    EXPECT_EQ(list.IndexOf("TAG"), 1);
    list.SetCaseSensitive(true);
    EXPECT_EQ(list.IndexOf("TAG"), -1);
    // Index 2 is one past the last line. Reading there raises, while a failed search only returns
    // -1.
    EXPECT_THROW(list.Strings(2), EStringListError);
}

TEST(StringList, AssignTakesOverTheLines) {
    TStringList source;
    source.SetText("x\r\ny");
    TStringList destination;
    destination.Add("old");
    destination.Assign(&source);
    EXPECT_EQ(destination.Lines(), source.Lines());
    // A component can be passed to Assign but is no string list, so the conversion error comes up.
    TComponent component(nullptr);
    EXPECT_THROW(destination.Assign(&component), EConvertError);
}

}  // namespace
