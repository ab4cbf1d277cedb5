// The one chunk reader of RIFF, RF64 and Wave64 files: what it gives for
// each container, over a file and over the same bytes as a pipe, and where
// its limits end a walk.
#include "audio/wave/RiffChunkReader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "helpers/InputReading.h"
#include "helpers/WavWriter.h"

namespace {

struct Seen {
    std::string id;
    std::uint64_t size;
    std::int64_t offset;
    bool operator==(const Seen&) const = default;
};

struct Walked {
    bool started = false;
    TWaveContainer container = TWaveContainer::wcNone;
    std::vector<Seen> chunks;
    TChunkReadFailure failure = TChunkReadFailure::crNone;
};

Walked Walk(const Bytes& file, bool pipe) {
    const auto stream = pipe ? std::unique_ptr<TStream>(std::make_unique<PipeStream>(file))
                             : std::unique_ptr<TStream>(MemoryStreamOf(file));
    TRiffChunkReader reader(*stream, !pipe);
    Walked walked;
    walked.started = reader.Start();
    walked.container = reader.Container();
    TChunkHeader chunk;
    while (walked.started && reader.Next(chunk))
        walked.chunks.push_back(
            {std::string(chunk.Id.begin(), chunk.Id.end()), chunk.Size, chunk.BodyOffset});
    walked.failure = reader.Failure();
    return walked;
}

const Bytes kBody(7, 'b');

WavBuilder Chunks() {
    return WavBuilder().Chunk("LIST", kBody).Format(WavFormat{}).Chunk("JUNK", Bytes(70000, 0));
}

// Every container gives the same chunks, in order, each at its body's
// offset; a pipe gives what the file gives.
TEST(RiffChunkReader, GivesTheChunksOfEveryContainer) {
    const Bytes samples(400, 1);
    const struct {
        const char* what;
        Bytes file;
        TWaveContainer container;
        std::vector<Seen> chunks;
    } cases[] = {
        {"RIFF",
         Chunks().Data(samples).Build(),
         TWaveContainer::wcRiff,
         {{"LIST", 7, 20}, {"fmt ", 16, 36}, {"JUNK", 70000, 60}, {"data", 400, 70068}}},
        {"RF64",
         Chunks().Data(samples).BuildRf64(100),
         TWaveContainer::wcRf64,
         {{"ds64", 28, 20},
          {"LIST", 7, 56},
          {"fmt ", 16, 72},
          {"JUNK", 70000, 96},
          {"data", 400, 70104}}},
        {"Wave64",
         Chunks().Data(samples).BuildWave64(),
         TWaveContainer::wcWave64,
         {{"LIST", 7, 64}, {"fmt ", 16, 96}, {"JUNK", 70000, 136}, {"data", 400, 70160}}},
    };
    for (const auto& c : cases) {
        for (const bool pipe : {false, true}) {
            const Walked walked = Walk(c.file, pipe);
            EXPECT_TRUE(walked.started) << c.what;
            EXPECT_EQ(walked.container, c.container) << c.what;
            EXPECT_TRUE(walked.chunks == c.chunks) << c.what << (pipe ? " pipe" : " file");
            EXPECT_EQ(walked.failure, TChunkReadFailure::crNone) << c.what;
        }
    }
}

// An RF64 size of 0xFFFFFFFF is taken from the ds64 chunk: the data size,
// or the table entry of another chunk.
TEST(RiffChunkReader, TakesRf64SizesFromTheDs64Table) {
    Bytes ds64 = Ds64Body(0, 6, 0);
    ds64[24] = 1;  // one table entry
    ds64.insert(ds64.end(), {'b', 'i', 'g', ' '});
    AppendLE64(ds64, 10);
    Bytes big{'b', 'i', 'g', ' '};
    AppendLE32(big, 0xFFFFFFFF);
    big.insert(big.end(), 10, 'x');
    Bytes data{'d', 'a', 't', 'a'};
    AppendLE32(data, 0xFFFFFFFF);
    data.insert(data.end(), 6, 'd');
    Bytes file = WavBuilder().Chunk("ds64", ds64).Raw(big).Raw(data).Build();
    std::copy_n("RF64", 4, file.begin());
    const Walked walked = Walk(file, false);
    ASSERT_EQ(walked.chunks.size(), 3u);
    EXPECT_EQ(walked.chunks[1], (Seen{"big ", 10, 68}));
    EXPECT_EQ(walked.chunks[2], (Seen{"data", 6, 86}));
}

TEST(RiffChunkReader, FindsTheSignatureBehindOtherBytesWithinItsWindow) {
    const Bytes canonical = WavBuilder().Format(WavFormat{}).Data(Bytes(4, 0)).Build();
    for (const std::size_t junk : {std::size_t{0}, std::size_t{1}, std::size_t{8180},
                                   std::size_t{8181}, std::size_t{20000}}) {
        Bytes file(junk, 'j');
        file.insert(file.end(), canonical.begin(), canonical.end());
        const Walked walked = Walk(file, junk % 2 == 1);
        EXPECT_EQ(walked.started, junk <= 8180) << junk;
        if (walked.started) {
            EXPECT_EQ(walked.chunks.back().offset, static_cast<std::int64_t>(junk + 44)) << junk;
        }
    }
}

// Where a walk ends: what each limit leaves out.
TEST(RiffChunkReader, EndsAtItsLimits) {
    WavBuilder many;
    for (int i = 0; i < TRiffChunkReader::kMostChunks + 5; ++i) many.Chunk("tiny", {});
    EXPECT_EQ(Walk(many.Build(), false).chunks.size(),
              static_cast<std::size_t>(TRiffChunkReader::kMostChunks));

    // A size reaching past the end of a file is a lie: nothing behind it is
    // found, and nothing is read for it.
    Bytes lying{'J', 'U', 'N', 'K'};
    AppendLE32(lying, 0xFFFFFFF0u);
    const Walked past = Walk(WavBuilder().Raw(lying).Data(Bytes(4, 0)).Build(), false);
    ASSERT_EQ(past.chunks.size(), 1u);
    EXPECT_EQ(past.chunks[0].id, "JUNK");

    Bytes small = WavBuilder().Format(WavFormat{}).Data(Bytes(4, 0)).BuildWave64();
    small[40 + 16] = 23;  // the format chunk's size, one byte short of its own header
    const Walked wave64 = Walk(small, true);
    EXPECT_TRUE(wave64.chunks.empty());
    EXPECT_EQ(wave64.failure, TChunkReadFailure::crBadChunkSize);
}

}  // namespace
