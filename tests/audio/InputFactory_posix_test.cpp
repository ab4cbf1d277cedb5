// A named pipe given as the input file: it can be read once only, so the
// factory's look at its head must reach the component, and --copy-tags must
// not take any of its bytes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "audio/InputFactory.h"
#include "helpers/InputReading.h"
#include "helpers/TestSupport.h"
#include "helpers/WavWriter.h"

namespace {

TEST(InputFactoryPipe, NamedPipeIsReadOnceAndWhole) {
    TempDir dir;
    const std::string fifo = dir.File("in.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const Bytes file =
        WavBuilder().Format(WavFormat{}).Data(SineSamples16(2, 44100, 30000)).Build();
    std::thread writer([&] {
        std::ofstream out(fifo, std::ios::binary);
        out.write(reinterpret_cast<const char*>(file.data()),
                  static_cast<std::streamsize>(file.size()));
    });
    // Opening a pipe for reading waits for its writer: the tags pass must
    // come back without touching it.
    EXPECT_EQ(ReadInputTags(fifo).Title, "");
    const TChosenInput chosen = ChooseInputForFile(fifo);
    const Bytes delivered = ReadAll(chosen.Input(), 4096);
    writer.join();
    EXPECT_TRUE(delivered == SineSamples16(2, 44100, 30000));
}

}  // namespace
