/*
 * Checks the option helpers on fixed parameter lists, and the command line rebuilt from them. The
 * lookups read the parameters last installed, so each test of them calls SetParameters first; the
 * helpers on single strings need no list.
 */
#include "cmd/myutility.h"

#include <gtest/gtest.h>

#include "os/CommandLine.h"

namespace {

// Puts a program name at index 0, so a test's own parameters start at index 1 and ParamCount
// leaves the name out.
void SetParameters(std::vector<std::string> parameters) {
    parameters.insert(parameters.begin(), "RondelCmd");
    std::vector<const char*> argv;
    for (const auto& p : parameters) argv.push_back(p.c_str());
    InitCommandLine(static_cast<int>(argv.size()), argv.data());
}

TEST(NormalizeOption, LowersOnlyAsciiLettersAndTrimsControlCharacters) {
    EXPECT_EQ(NormalizeOption("-B96"), "-b96");
    EXPECT_EQ(NormalizeOption("\t -B 9\t6\r\n"), "-b 9\t6");
    EXPECT_EQ(NormalizeOption("\xc3\x89T\xc3\xa9"), "\xc3\x89t\xc3\xa9");
    EXPECT_EQ(NormalizeOption(" \x01 "), "");
}

TEST(OptionParts, NameAndArgument) {
    EXPECT_EQ(GetOptionName("-"), "");
    EXPECT_EQ(GetOptionName("-B"), "-B");
    EXPECT_EQ(GetOptionName("-B96"), "-B");
    EXPECT_EQ(GetOptionArgument("-B"), "");
    EXPECT_EQ(GetOptionArgument("-"), "");
    EXPECT_EQ(GetOptionArgument("-O/x y/out.mp3 "), "/x y/out.mp3 ");
}

TEST(HasOption, IsASubstringTestOnEveryParameter) {
    SetParameters({"/music/my-track.wav"});
    // The path holds "-t" inside "my-track", which is enough for HasOption but not for
    // OptionGiven.
    EXPECT_TRUE(HasOption("-T"));
    EXPECT_EQ(GetOptionValue("-T"), "");
    EXPECT_FALSE(OptionGiven("-T"));
    // Neither spelling begins with "-B": one has a second dash, the other a leading space.
    SetParameters({"in.wav", "--B96", " -B96"});
    EXPECT_TRUE(HasOption("-b"));
    EXPECT_FALSE(OptionGiven("-B"));
    EXPECT_FALSE(HasOption(""));
    SetParameters({});
    EXPECT_FALSE(HasOption("-B"));
    EXPECT_EQ(GetOptionValue("-B"), "");
}

TEST(GetOptionValue, FirstParameterBeginningWithTheOptionWins) {
    // The bare -T stands before -TLater and wins with an empty value, so it takes OptionGiven to
    // tell it from an absent option.
    SetParameters({"in.wav", "-b96", "-Ofirst.mp3", "-Osecond.mp3", "-T", "-TLater"});
    EXPECT_EQ(GetOptionValue("-B"), "96");
    EXPECT_EQ(GetOptionValue("-o"), "first.mp3");
    EXPECT_EQ(GetOptionValue("-T"), "");
    EXPECT_TRUE(OptionGiven("-T"));
    SetParameters({"-B"});
    EXPECT_TRUE(OptionGiven("-B"));
    EXPECT_EQ(GetOptionValue("-B"), "");
}

// On Windows the command line is the raw one the process was started with,
// which the command-line tests check against the program.
#ifndef _WIN32
TEST(CommandLine, RebuildsQuotedParameters) {
    SetParameters({"a b", "", "plain", "say \"hi\""});
    // The quotes inside the last parameter are not escaped.
    EXPECT_EQ(CmdLine(), "RondelCmd \"a b\" \"\" plain \"say \"hi\"\"");
    EXPECT_EQ(ParamCount(), 4);
    EXPECT_EQ(ParamStr(5), "");
    EXPECT_EQ(ParamStr(-1), "");
}
#endif

}  // namespace
