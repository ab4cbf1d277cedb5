// The encoder workers of the command line: every processor unless
// RONDEL_THREADS holds a number.
#include <gtest/gtest.h>

#include "cmd/RondelCmd.h"
#include "helpers/AudioCompare.h"
#include "helpers/TestSupport.h"
#include "helpers/WavWriter.h"
#include "os/CpuCount.h"

namespace {

TEST(EncoderThreadsFromText, NumbersAreTakenAnythingElseMeansEveryProcessor) {
    const std::vector<std::pair<std::optional<std::string>, std::int32_t>> cases{
        {std::nullopt, 0},  {"", 0},
        {"1", 1},           {"8", 8},
        {"+3", 3},          {"0", 0},
        {"-2", -2},         {"2147483647", 2147483647},
        {"2147483648", 0},  {"-2147483648", -2147483647 - 1},
        {"-2147483649", 0}, {"four", 0},
        {"4x", 0},          {" 4", 0},
        {"-", 0},           {"99999999999999999999", 0},
    };
    for (const auto& [text, threads] : cases)
        EXPECT_EQ(EncoderThreadsFromText(text), threads) << text.value_or("(unset)");
}

TEST(RondelCmdThreads, EnvironmentChoosesTheWorkers) {
    TempDir dir;
    const std::uint32_t rate = 44100;
    WriteFileBytes(dir.File("in.wav"),
                   WavBuilder()
                       .Format(WavFormat{})
                       .Data(SampleBytes(MusicLikeSamples16(2, rate, rate * 25)))
                       .Build());
    const auto convert = [&dir](const std::optional<std::string>& threads) {
        RunOptions options;
        if (threads)
            options.env["RONDEL_THREADS"] = *threads;
        else
            options.unsetEnv.push_back("RONDEL_THREADS");
        const std::string out = dir.File("out.mp3");
        const ProcessResult run =
            RunRondelCmd({dir.File("in.wav"), "-O" + out}, dir.Path(), options);
        EXPECT_EQ(run.exitCode, 0) << run.out;
        EXPECT_NE(run.out.find(" [Success]"), std::string::npos) << run.out;
        return ReadFileBytes(out);
    };
    const Bytes single = convert("1");
    const Bytes three = convert("3");
    EXPECT_NE(three, single);  // joined stretches differ from the single stream after the first
    EXPECT_EQ(convert("8"), three);
    const Bytes everyProcessor = convert(std::nullopt);
    EXPECT_EQ(everyProcessor, AvailableProcessorCount() > 1 ? three : single);
    EXPECT_EQ(convert("many"), everyProcessor);
}

}  // namespace
