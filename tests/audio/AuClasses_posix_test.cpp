/*
 * Checks the file stream, the inputs and the blocking side of the outputs on the calling thread.
 * Delivered bytes are compared with PatternBytes(offset, count), which shows where in the source a
 * block came from. The fixture writes a pattern file and builds an input over it; a test then
 * adjusts size, format, range or looping before Init, reads blocks, and ends the cycle with Flush.
 * Range settings last for one such cycle. The output tests feed a recording output from memory and
 * look at its steps, failures, progress and ownership.
 */
#include "audio/AuClasses.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>

#include "helpers/AuTestComponents.h"
#include "helpers/TestSupport.h"
#include "os/CodePage.h"
#include "os/FileSystem.h"

namespace {

std::u16string Wide(const std::string& name) {
    return SystemToWide(name);
}

// Reads blocks until the input delivers nothing.
std::vector<std::uint8_t> ReadAll(TPatternIn& input, std::uint32_t request) {
    // The request is an upper limit, so blocks may be shorter; only an empty one ends the loop. A
    // looping input that has data would never end it.
    std::vector<std::uint8_t> all;
    for (;;) {
        const auto block = input.NextBlock(request);
        if (block.empty())
            return all;
        all.insert(all.end(), block.begin(), block.end());
    }
}

// A pattern input over a fresh file of the given size (4-byte frames).
class PatternInput : public ::testing::Test {
  protected:
    // Replaces both file and input, so tests that call this in a loop start each round with
    // default settings. Fields that a test changes must be set after this call.
    void MakeInput(std::int64_t bytes, std::uint32_t blockSize = 4096) {
        path_ = dir_.File("pattern.raw");
        WritePatternFile(path_, bytes);
        input_ = std::make_unique<TPatternIn>();
        input_->BlockSize = blockSize;
        input_->SetFileName(path_);
    }

    // Declared first and so destroyed last: the input closes its file before the directory goes.
    TempDir dir_;
    std::string path_;
    std::unique_ptr<TPatternIn> input_;
};

// TAuFileStream

TEST(AuFileStream, FailuresCarryTheSystemText) {
    TempDir dir;
    const std::string existing = dir.File("e.bin");
    WriteFileBytes(existing, Bytes(4, 0));
    // Each case pairs an open mode with the errno whose system text the exception must carry.
    struct Case {
        std::string name;
        std::uint16_t mode;
        int error;
    };
    const std::vector<Case> cases{
        {dir.File("missing.bin"), fmOpenRead | fmShareDenyWrite, ENOENT},
        {dir.Path(), fmOpenRead | fmShareDenyWrite, EISDIR},
        {dir.File("no/such/dir.bin"), fmCreate, ENOENT},
        {existing, 0x0003, EINVAL},               // access bits 3
        {existing, fmOpenRead | 0x0050, EINVAL},  // sharing 5
        {existing, fmOpenRead | 0x00F0, EINVAL},  // sharing 15
    };
    // The three invalid modes are tried on a file that exists and can be read, so only the mode
    // can be the cause of the failure.
    for (const auto& [name, mode, error] : cases) {
        try {
            TAuFileStream stream(Wide(name), mode);
            ADD_FAILURE() << name << " mode " << mode << " opened";
        } catch (const EAuException& failure) {
            EXPECT_EQ(failure.Message(), std::strerror(error)) << name << " mode " << mode;
        }
    }
    EXPECT_FALSE(FileExists(dir.File("missing.bin")));  // a read-mode open creates nothing
}

TEST(AuFileStream, UnreadableFileIsRefused) {
    // The superuser can open the file whatever its mode, so the expected failure would not occur.
    if (::geteuid() == 0)
        GTEST_SKIP() << "permissions do not bind the superuser";
    TempDir dir;
    const std::string path = dir.File("locked.bin");
    WriteFileBytes(path, Bytes(4, 0));
    ::chmod(path.c_str(), 0);
    try {
        TAuFileStream stream(Wide(path), fmOpenRead);
        ADD_FAILURE();
    } catch (const EAuException& failure) {
        EXPECT_EQ(failure.Message(), std::strerror(EACCES));
    }
}

TEST(AuFileStream, NamesThatAreNotUtf8RoundTrip) {
    TempDir dir;
    const std::string path = dir.File("caf\xE9-\xFF.bin");  // Latin-1 bytes, invalid UTF-8
    WriteFileBytes(path, Bytes(5, 9));
    // The name goes to UTF-16 and back on its way to the system. Finding the file, with its 5
    // bytes, shows that E9 and FF survived the trip.
    TAuFileStream stream(Wide(path), fmOpenRead);
    EXPECT_EQ(stream.Size(), 5);
}

// TAuStreamedInput and TAuFileIn

TEST_F(PatternInput, DeliversTheSameBytesWhateverTheBlockSize) {
    // One byte at a time, a size that divides neither the 1500 bytes nor a frame evenly, and a
    // block larger than the whole file.
    for (const std::uint32_t block : {1u, 7u, 4096u}) {
        MakeInput(1500, block);
        input_->Init();
        EXPECT_EQ(ReadAll(*input_, 1000), PatternBytes(0, 1500)) << block;
        EXPECT_EQ(input_->Position(), 1500);
        input_->Flush();
    }
}

TEST_F(PatternInput, SizeCutsTheLastBlockAndTheEndStaysUntilInit) {
    MakeInput(1500, 300);
    // Smaller than the 1500 bytes in the file, so the reported size must end the delivery, not the
    // end of the file.
    input_->ReportedSize = 1000;
    input_->Init();
    std::vector<std::size_t> sizes;
    for (int i = 0; i < 4; ++i) sizes.push_back(input_->NextBlock(1000).size());
    // Three full blocks make 900, which leaves 100 up to the reported 1000.
    EXPECT_EQ(sizes, (std::vector<std::size_t>{300, 300, 300, 100}));
    EXPECT_EQ(input_->Position(), 1000);
    EXPECT_TRUE(input_->EndOfStream());
    // Starts as a non-null value that is never dereferenced, so the null seen below must have been
    // set by GetData.
    std::uint8_t* buffer = reinterpret_cast<std::uint8_t*>(1);
    std::uint32_t bytes = 100;
    input_->GetData(buffer, bytes);
    EXPECT_EQ(buffer, nullptr);
    EXPECT_EQ(bytes, 0u);
    input_->Flush();
    // A new cycle clears the end mark and reads from the start again.
    input_->Init();
    EXPECT_EQ(input_->NextBlock(10), PatternBytes(0, 10));
}

TEST_F(PatternInput, NoSizeMeansDeliverUntilTheSourceEnds) {
    // Both 0 and -1 stand for an unknown size. With blocks of 100 the source then gives seven full
    // ones and a last one of 77.
    for (const std::int64_t size : {std::int64_t{0}, std::int64_t{-1}}) {
        MakeInput(777, 100);
        input_->ReportedSize = size;
        input_->Init();
        EXPECT_EQ(ReadAll(*input_, 1000).size(), 777u) << size;
    }
}

TEST_F(PatternInput, LoopDeliversTheTailThenStartsAgain) {
    MakeInput(1000, 400);
    input_->SetLoop(true);
    input_->Init();
    EXPECT_EQ(input_->NextBlock(400), PatternBytes(0, 400));
    EXPECT_EQ(input_->NextBlock(400), PatternBytes(400, 400));
    EXPECT_EQ(input_->NextBlock(400), PatternBytes(800, 200));  // the tail, cut at Size
    EXPECT_EQ(input_->NextBlock(400), PatternBytes(0, 400));    // the range again
    // The position starts again with the range: it is 400, not 1400.
    EXPECT_EQ(input_->Position(), 400);
}

TEST_F(PatternInput, LoopRestartsWithinTheCallWhenTheSourceEnds) {
    MakeInput(1000, 400);
    input_->ReportedSize = 0;  // no limit: only the source tells the end
    input_->SetLoop(true);
    input_->Init();
    EXPECT_EQ(input_->NextBlock(400), PatternBytes(0, 400));
    // Without a size the first three blocks look the same as in the sized case; the difference
    // comes in the fourth call.
    EXPECT_EQ(input_->NextBlock(400), PatternBytes(400, 400));
    EXPECT_EQ(input_->NextBlock(400), PatternBytes(800, 200));
    // The source reports its end in this call, which delivers the first block again.
    EXPECT_EQ(input_->NextBlock(400), PatternBytes(0, 400));
    // Only the block delivered after the restart counts.
    EXPECT_EQ(input_->Position(), 400);
}

TEST_F(PatternInput, RangeOfSamples) {
    struct Case {
        std::int64_t start, end;
        std::int64_t frames;
    };
    // The end sample is included, so 100 to 199 is 100 frames, and -1 means up to the end. An end
    // beyond the file is cut to its 1000 frames, and an end before the start gives an empty range.
    const std::vector<Case> cases{
        {100, -1, 900}, {100, 199, 100}, {100, 1000, 900}, {100, 5000, 900},
        {0, 9, 10},     {999, -1, 1},    {1000, -1, 0},    {50, 20, 0},
    };
    for (const auto& [start, end, frames] : cases) {
        // A block of 333 bytes is not a whole number of frames, so the range must be cut by bytes,
        // independent of block borders.
        MakeInput(4000, 333);  // 1000 frames of 4 bytes
        input_->SetStartSample(start);
        input_->SetEndSample(end);
        input_->Init();
        const auto bytes = ReadAll(*input_, 1000);
        // Frames become bytes by a factor of 4: the case 100 to 199 expects 400 bytes from offset
        // 400. For empty ranges the offset does not matter and is set to 0.
        EXPECT_EQ(bytes, PatternBytes(frames > 0 ? start * 4 : 0, frames * 4))
            << start << ".." << end;
        input_->Flush();
        // Flush puts the range back to the whole source, so it has to be set again for each cycle.
        EXPECT_EQ(input_->StartSample(), 0);
        EXPECT_EQ(input_->EndSample(), -1);
    }
}

TEST_F(PatternInput, AnEmptyRangeDeliversNothingEvenWhenLooping) {
    MakeInput(4000, 333);
    input_->SetLoop(true);
    input_->SetStartSample(50);
    input_->SetEndSample(20);
    input_->Init();
    // Looping over nothing must return an empty block instead of restarting forever, and must do
    // so on each call.
    EXPECT_TRUE(input_->NextBlock(100).empty());
    EXPECT_TRUE(input_->NextBlock(100).empty());
}

TEST_F(PatternInput, RangeFixesTotalSamplesAndSizeForTheCycle) {
    MakeInput(4000);
    input_->SetStartSample(100);
    input_->Init();
    EXPECT_EQ(input_->FrameSize(), 4);
    // Frames 100 to 999 are 900 frames of 4 bytes.
    EXPECT_EQ(input_->Size(), 3600);
    input_->Flush();
    // The start is set a second time because Flush has reset it.
    input_->SetStartSample(100);
    input_->SetEndSample(199);
    input_->Init();
    // Frames 100 to 199, both included, are 100 frames of 4 bytes.
    EXPECT_EQ(input_->Size(), 400);
}

TEST_F(PatternInput, SeekWhileIdleSetsTheNextStart) {
    MakeInput(4000);
    EXPECT_TRUE(input_->Seek(10));
    // An idle seek is kept as the start sample of the next cycle and leaves the end open.
    EXPECT_EQ(input_->StartSample(), 10);
    EXPECT_EQ(input_->EndSample(), -1);
    input_->Init();
    // Frame 10 begins at byte 40.
    EXPECT_EQ(input_->NextBlock(8), PatternBytes(40, 8));
    input_->Flush();

    // Asking for the total makes the length known, which lets the next Seek refuse a frame beyond
    // it.
    EXPECT_EQ(input_->GetTotalSamples(), 1000);
    EXPECT_FALSE(input_->Seek(1001));  // past the known end
    EXPECT_FALSE(input_->Seek(-1));
    // The refused seeks have left the start unchanged.
    EXPECT_EQ(input_->StartSample(), 0);
    // Frame 1000, just behind the last one, is still accepted; 1001 is the first to be refused.
    EXPECT_TRUE(input_->Seek(1000));
    input_->SetSeekable(false);
    EXPECT_FALSE(input_->Seek(5));
}

TEST_F(PatternInput, SeekWhileBusyMovesWithinTheRange) {
    MakeInput(4000, 100);
    input_->SetStartSample(100);
    input_->Init();
    input_->NextBlock(100);
    // Puts 64 bytes of the old position into the read-ahead, which the seek must not deliver.
    input_->Prefetch(64);
    EXPECT_TRUE(input_->Seek(5));  // frame 105 of the source; the read-ahead is dropped
    // Counted from the start of the range, not of the file: 5 frames of 4 bytes.
    EXPECT_EQ(input_->Position(), 20);
    EXPECT_EQ(input_->NextBlock(8), PatternBytes(105 * 4, 8));
    EXPECT_EQ(input_->Position(), 28);
}

TEST_F(PatternInput, FormatQueriesOpenTheFileAndSetFileNameClosesIt) {
    MakeInput(4000);
    EXPECT_EQ(input_->OpenCount(), 0);
    // The first query opens the file; the ones after it use the same open, as Opens shows below.
    EXPECT_EQ(input_->Channels(), 2u);
    EXPECT_EQ(input_->OpenCount(), 1);
    EXPECT_EQ(input_->BitsPerSample(), 16u);
    EXPECT_EQ(input_->SampleRate(), 44100u);
    EXPECT_EQ(input_->Opens, 1);
    // Setting a name closes the file even when the name is the same. Later tests use this to make
    // changed settings take effect.
    input_->SetFileName(path_);
    EXPECT_EQ(input_->OpenCount(), 0);
    EXPECT_EQ(input_->Closes, 1);
}

TEST_F(PatternInput, TotalTimeRoundsHalvesToEven) {
    struct Case {
        std::int64_t size;
        std::uint32_t seconds;
    };
    // 1 channel, 8 bits, 2 Hz: two bytes a second.
    const std::vector<Case> cases{{5, 2}, {7, 4}, {3, 2}, {1, 0}, {4, 2}, {-1, 0}};
    MakeInput(10);
    input_->FormatChannels = 1;
    input_->FormatBits = 8;
    input_->FormatRate = 2;
    // At two bytes a second, 5 bytes are 2.5 s and give 2, 7 bytes are 3.5 s and give 4, and 1
    // byte is 0.5 s and gives 0. An unknown size of -1 also gives 0.
    for (const auto& [size, seconds] : cases) {
        // Closes the file, so that the next query opens it again and picks up the new size.
        input_->SetFileName(path_);
        input_->ReportedSize = size;
        EXPECT_EQ(input_->TotalTime(), seconds) << size;
    }
    input_->SetFileName(path_);
    input_->FormatRate = 0;
    // A rate of zero gives no time but does not throw, unlike the format without a whole byte
    // below.
    EXPECT_EQ(input_->TotalTime(), 0u);
    input_->SetFileName(path_);
    input_->FormatRate = 2;
    input_->FormatBits = 4;  // no whole byte per sample
    EXPECT_THROW(input_->TotalTime(), EDivByZero);
}

TEST_F(PatternInput, TotalSamplesFromSize) {
    MakeInput(4000);
    // 4000 bytes in frames of 4.
    EXPECT_EQ(input_->TotalSamples(), 1000);
    input_->SetFileName(path_);
    input_->ReportedSize = -1;
    // An unknown size is passed on as an unknown count and not divided by the frame size.
    EXPECT_EQ(input_->TotalSamples(), -1);
}

TEST_F(PatternInput, InitFailures) {
    struct Case {
        std::string setup;
        std::string message;
    };
    const std::vector<Case> cases{
        {"no name", "The file name is not assigned"}, {"open fails", "boom"},
        {"no channels", "Division by zero"},          {"no rate", "Division by zero"},
        {"4 bits mono", "Division by zero"},          {"missing file", std::strerror(ENOENT)},
    };
    // Each setup breaks one thing on an otherwise working input, so the message can only come from
    // that.
    for (const auto& [setup, message] : cases) {
        MakeInput(100);
        if (setup == "no name")
            input_->SetFileName("");
        if (setup == "open fails")
            input_->OpenFailure = "boom";
        if (setup == "no channels")
            input_->FormatChannels = 0;
        if (setup == "no rate")
            input_->FormatRate = 0;
        // The comma keeps both assignments under the one if. One channel of 4 bits gives a frame
        // of zero whole bytes, hence the division by zero.
        if (setup == "4 bits mono")
            input_->FormatChannels = 1, input_->FormatBits = 4;
        if (setup == "missing file")
            input_->SetFileName(dir_.File("missing"));
        try {
            input_->Init();
            ADD_FAILURE() << setup;
        } catch (const EAuException& failure) {
            // Only EAuException is caught, so the division by zero and the system's error must
            // arrive as that type too.
            EXPECT_EQ(failure.Message(), message) << setup;
        }
        // After a failed Init the input counts as being at its end, so a reader would stop at
        // once.
        EXPECT_TRUE(input_->EndOfStream()) << setup;
        // Brings the input back to idle after the failure; no open may be left over, whichever
        // step failed.
        input_->Reset();
        EXPECT_FALSE(input_->Busy()) << setup;
        EXPECT_EQ(input_->OpenCount(), 0) << setup;
    }
}

TEST_F(PatternInput, InitWhileBusy) {
    MakeInput(100);
    input_->Init();
    try {
        input_->Init();
        FAIL();
    } catch (const EAuException& failure) {
        EXPECT_STREQ(failure.what(), "The component is Busy");
    }
    // The refused Init has not harmed the first cycle, which still ends normally and allows
    // another.
    input_->Flush();
    EXPECT_FALSE(input_->Busy());
    EXPECT_NO_THROW(input_->Init());
}

TEST_F(PatternInput, ReadsAStreamTheCallerOwns) {
    MakeInput(0);
    TMemoryStream stream;
    const auto bytes = PatternBytes(0, 64);
    stream.WriteBuffer(bytes.data(), 64);
    // Writing has left the position at 64, and reading from there would deliver nothing.
    stream.SetPosition(0);
    // The name set by MakeInput is cleared so that the stream is the only source.
    input_->SetFileName("");
    input_->SetStream(&stream);
    EXPECT_TRUE(input_->StreamAssigned());
    input_->Init();
    EXPECT_EQ(ReadAll(*input_, 10), bytes);
    input_->Flush();
    EXPECT_EQ(stream.Position(), 0);  // rewound, not freed
    input_->SetStream(nullptr);
    EXPECT_FALSE(input_->StreamAssigned());
}

TEST_F(PatternInput, PrefetchedBytesOfAStreamedInputAreNotLost) {
    MakeInput(100, 30);
    input_->Init();
    input_->Prefetch(20);
    // Bytes read ahead do not count until they are delivered.
    EXPECT_EQ(input_->Position(), 0);
    // Requests of 8 do not divide the 20 bytes read ahead, so a loss or repeat at the passage to
    // fresh data would show.
    EXPECT_EQ(ReadAll(*input_, 8), PatternBytes(0, 100));
}

TEST_F(PatternInput, GatherData) {
    MakeInput(1000, 7);
    input_->Init();
    std::vector<std::uint8_t> chunk(600);
    bool end = false;
    // Asking for nothing reports the end, although no data has been read yet.
    EXPECT_EQ(input_->GatherData(chunk.data(), 0, end), 0u);
    EXPECT_TRUE(end);
    // One call joins many blocks of at most 7 bytes until the request is filled.
    EXPECT_EQ(input_->GatherData(chunk.data(), 600, end), 600u);
    // The flag still held true from the call before, so GatherData has to clear it itself.
    EXPECT_FALSE(end);
    EXPECT_EQ(chunk, PatternBytes(0, 600));
    // Only 400 of the 1000 bytes are left. The rest of the chunk keeps bytes of the previous call,
    // so just the first 400 are compared.
    EXPECT_EQ(input_->GatherData(chunk.data(), 600, end), 400u);
    EXPECT_TRUE(end);
    EXPECT_EQ(std::vector<std::uint8_t>(chunk.begin(), chunk.begin() + 400),
              PatternBytes(600, 400));
}

TEST(AuInput, PrefetchServesFirstAndCountsAsItGoesOut) {
    TMemoryIn input(PatternBytes(0, 100));
    input.Init();
    input.Prefetch(10);
    EXPECT_EQ(input.Position(), 0);
    input.Prefetch(50);  // already holding bytes: nothing more is read
    std::uint8_t* buffer = nullptr;
    // Works both ways: the request goes in, and the number of bytes delivered comes out.
    std::uint32_t bytes = 4;
    input.GetData(buffer, bytes);
    ASSERT_EQ(bytes, 4u);
    EXPECT_EQ(std::vector<std::uint8_t>(buffer, buffer + 4), PatternBytes(0, 4));
    EXPECT_EQ(input.Position(), 4);
    bytes = 100;
    input.GetData(buffer, bytes);
    // The request of 100 is not topped up from the source: 4 of the 10 held bytes are gone, so 6
    // come out.
    EXPECT_EQ(bytes, 6u);  // the rest of the read-ahead
    EXPECT_EQ(input.Position(), 10);
    bytes = 5;
    input.GetData(buffer, bytes);
    // Fresh data follows on directly from the 10 bytes read ahead.
    EXPECT_EQ(std::vector<std::uint8_t>(buffer, buffer + bytes), PatternBytes(10, 5));
    EXPECT_EQ(input.Position(), 15);
}

TEST(AuInput, BaseDefaultsAndSpareOperations) {
    TMemoryIn input({});
    EXPECT_EQ(input.TotalTime(), 0u);
    EXPECT_EQ(input.TotalSamples(), 0);
    input.SetSpareFlag(true);
    EXPECT_TRUE(input.SpareFlag());
    input.SpareHookA();
    input.SpareHookB();
}

// Outputs

TEST(AuOutput, BlockingRunOrder) {
    TMemoryIn input(PatternBytes(0, 2500));
    TRecordingOut output;
    int notified = 0;
    output.SetOnDone([&](TComponent*) { ++notified; });
    output.SetOnProgress([&](TComponent*) { ++notified; });
    output.SetInput(&input);
    output.BlockingRun();
    EXPECT_EQ(output.Steps(),
              (std::vector<std::string>{"Prepare", "DoOutput", "DoOutput", "DoOutput", "Done"}));
    EXPECT_EQ(output.Collected(), PatternBytes(0, 2500));
    EXPECT_FALSE(output.Busy());
    // Serves the queue once, so a notification posted by mistake would be counted before the
    // check.
    CheckSynchronize(0);
    EXPECT_EQ(notified, 0);  // blocking runs notify nobody
}

TEST(AuOutput, BlockingRunOfAnEmptyInput) {
    TMemoryIn input({});
    TRecordingOut output;
    output.SetInput(&input);
    output.BlockingRun();
    // One call is needed to find that there is nothing to deliver.
    EXPECT_EQ(output.Steps(), (std::vector<std::string>{"Prepare", "DoOutput", "Done"}));
}

TEST(AuOutput, BlockingRunWithoutInput) {
    TRecordingOut output;
    try {
        output.BlockingRun();
        FAIL();
    } catch (const EAuException& failure) {
        EXPECT_STREQ(failure.what(), "Input is not assigned");
    }
    EXPECT_FALSE(output.Busy());
    // The missing input is noticed before Prepare, so no step is recorded.
    EXPECT_TRUE(output.Steps().empty());
}

TEST(AuOutput, FailuresPassToTheCallerWithoutDone) {
    // A new input and output are built in each round, so the first failure cannot influence the
    // second.
    for (const bool inPrepare : {true, false}) {
        TMemoryIn input(PatternBytes(0, 5000));
        TRecordingOut output;
        output.SetInput(&input);
        if (inPrepare) {
            output.FailPrepare = 1;
        } else {
            output.FailAtBlock = 1;
        }
        try {
            output.BlockingRun();
            FAIL();
        } catch (const Exception& failure) {
            EXPECT_STREQ(failure.what(), inPrepare ? "prepare failed" : "block failed");
        }
        // Unlike a background run, a blocking run that fails in a block also skips the finishing
        // step.
        EXPECT_EQ(output.DoneCalls(), 0);
        EXPECT_FALSE(output.Busy());  // idle again: it can be run once more
    }
}

TEST(AuOutput, ProgressRoundsThePositionToWholePercent) {
    struct Case {
        std::int64_t size, position;
        std::int32_t progress;
    };
    // Halves go to the even number: 1 of 200 is 0.5 and gives 0, 3 of 200 is 1.5 and gives 2, 5 of
    // 8 is 62.5 and gives 62, 3 of 8 is 37.5 and gives 38. An unknown size gives -1 and a size of
    // zero gives 0.
    const std::vector<Case> cases{
        {-1, 10, -1},
        {0, 10, 0},
        {1000, 0, 0},
        {1000, 500, 50},
        {1000, 1000, 100},
        {200, 1, 0},
        {200, 3, 2},
        {8, 5, 62},
        {8, 3, 38},
        {std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::max(), 100},
        {1, std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int32_t>::max()},
    };
    TMemoryIn input({});
    TRecordingOut output;
    EXPECT_EQ(output.Progress(), 0);  // no input
    output.SetInput(&input);
    // The two largest cases check that scaling to percent does not overflow 64 bits and that a
    // result too big for 32 bits is capped.
    for (const auto& [size, position, progress] : cases) {
        input.SetSize(size);
        input.SetPosition(position);
        EXPECT_EQ(output.Progress(), progress) << position << "/" << size;
        EXPECT_EQ(output.GetProgress(), progress);
    }
}

TEST(AuOutput, DestroyingTheInputClearsTheOutputsInput) {
    TComponent owner(nullptr);
    auto* output = new TRecordingOut(&owner);
    auto* input = new TMemoryIn({}, &owner);
    output->SetInput(input);
    // The owner must also forget the deleted input, since it destroys what it still owns at the
    // end of the test.
    delete input;
    // The output is told of the deletion and drops its pointer, which would otherwise dangle.
    EXPECT_EQ(output->Input(), nullptr);
}

TEST(AuOutput, OwnerDestroysOutputAndInputInEitherOrder) {
    // There are no expectations here: the test is the owner's destruction at the end of each
    // round, with the two linked components created in either order.
    for (const bool inputFirst : {true, false}) {
        TComponent owner(nullptr);
        TAuInput* input = nullptr;
        TRecordingOut* output = nullptr;
        if (inputFirst) {
            input = new TMemoryIn({}, &owner);
            output = new TRecordingOut(&owner);
        } else {
            output = new TRecordingOut(&owner);
            input = new TMemoryIn({}, &owner);
        }
        output->SetInput(input);
    }
}

TEST(AuFileOut, FileNameAndModes) {
    TRecordingOut output;
    output.SetFileName("out.mp3");
    EXPECT_EQ(output.FileName(), "out.mp3");
    // The same name can be read back in both forms, whichever one was set.
    EXPECT_EQ(output.WideFileName(), u"out.mp3");
    // Setting the name alone opens no stream.
    EXPECT_EQ(output.Stream(), nullptr);
    EXPECT_FALSE(output.Busy());
    output.SetShareMode(0x20);
    EXPECT_EQ(output.ShareMode(), 0x20);
    output.SetFileMode();
    EXPECT_EQ(output.FileMode(), 0);
}

}  // namespace
