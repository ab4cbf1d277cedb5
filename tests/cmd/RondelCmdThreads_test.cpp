// The encoder workers of the command line: every processor unless
// RONDEL_THREADS holds a number.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>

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

// RONDEL_TRACE keeps a time line of the run: each stretch's start and end
// on a worker, the reading, the end; the file is the same bytes as without it.
TEST(RondelCmdThreads, TraceRecordsEveryStretchAndChangesNothing) {
    TempDir dir;
    const std::uint32_t rate = 44100;
    WriteFileBytes(dir.File("in.wav"),
                   WavBuilder()
                       .Format(WavFormat{})
                       .Data(SampleBytes(MusicLikeSamples16(2, rate, rate * 25)))
                       .Build());
    const auto convert = [&dir](const std::string& name, bool traced) {
        RunOptions options;
        options.env["RONDEL_THREADS"] = "3";
        if (traced)
            options.env["RONDEL_TRACE"] = dir.File("trace.txt");
        else
            options.unsetEnv.push_back("RONDEL_TRACE");
        const ProcessResult run =
            RunRondelCmd({dir.File("in.wav"), "-O" + dir.File(name)}, dir.Path(), options);
        EXPECT_EQ(run.exitCode, 0) << run.out;
        return ReadFileBytes(dir.File(name));
    };
    EXPECT_EQ(convert("traced.mp3", true), convert("plain.mp3", false));
    const Bytes trace = ReadFileBytes(dir.File("trace.txt"));
    std::map<std::string, int> events;
    std::set<std::string> workers;
    bool encodedWhileReading = false;  // by thread 0, which runs the output
    std::istringstream lines(std::string(trace.begin(), trace.end()));
    std::string microseconds, thread, event, number;
    while (lines >> microseconds >> thread >> event >> number) {
        ++events[event];
        if (event == "stretch-start") {
            workers.insert(thread);
            encodedWhileReading = encodedWhileReading || (thread == "0" && events["read-end"] == 0);
        }
    }
    EXPECT_GE(events["stretch-start"], 3);
    EXPECT_EQ(events["stretch-start"], events["stretch-end"]);
    EXPECT_EQ(events["stretch-start"], events["dispatch"]);
    EXPECT_EQ(events["read-first"], 1);
    EXPECT_EQ(events["read-end"], 1);
    EXPECT_EQ(events["done"], 1);
    // Thread 0 runs the output: it encodes stretches only once it has read
    // everything (all of this input fits in the stretches in flight).
    EXPECT_FALSE(encodedWhileReading);
    EXPECT_LE(workers.size(), 3u);
}

}  // namespace
