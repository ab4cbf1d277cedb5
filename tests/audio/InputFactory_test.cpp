// The choice of the input component by the content of a file, for files
// named on the command line and for standard input, and the tag texts that
// --copy-tags takes from the chosen kind.
#include "audio/InputFactory.h"

#include <gtest/gtest.h>

#include <string>

#include "helpers/InputReading.h"
#include "helpers/TestSupport.h"
#include "helpers/WavWriter.h"

namespace {

Bytes Text(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

Bytes PcmChunks(std::uint32_t frames) {
    return WavBuilder().Format(WavFormat{}).Data(SineSamples16(2, 44100, frames)).Build();
}

TEST(InputFactory, RecognisesEveryWaveContainerAndNothingElse) {
    const WavBuilder chunks = WavBuilder().Format(WavFormat{}).Data(SineSamples16(2, 44100, 100));
    Bytes lowerCase = chunks.Build();
    std::copy_n("riff", 4, lowerCase.begin());
    Bytes behindJunk = Text("junk before the signature");
    const Bytes riff = chunks.Build();
    behindJunk.insert(behindJunk.end(), riff.begin(), riff.end());
    const struct {
        const char* what;
        Bytes head;
        bool wave;
    } cases[] = {
        {"RIFF", riff, true},
        {"lower-case riff", lowerCase, true},
        {"signature behind other bytes", behindJunk, true},
        {"RF64", chunks.BuildRf64(100), true},
        {"BW64", chunks.BuildRf64(100, "BW64"), true},
        {"Wave64", chunks.BuildWave64(), true},
        {"empty", {}, false},
        {"text", Text("just some words, no audio"), false},
        {"RIFF of another form", Text("RIFF\x10\0\0\0AVI LIST"), false},
        {"MP3 frame", Bytes{0xFF, 0xFB, 0x90, 0x64, 0, 0, 0, 0, 0, 0, 0, 0}, false},
    };
    for (const auto& c : cases) {
        const TInputKind* kind = RecogniseInput(c.head);
        EXPECT_EQ(kind != nullptr, c.wave) << c.what;
        if (kind != nullptr) {
            EXPECT_EQ(kind->Name, "WAV") << c.what;
        }
    }
}

// The bytes looked at to choose are replayed to the component: standard
// input delivers what the same file delivers by name, whether it is shorter
// than the head or far longer, in any request size.
TEST(InputFactory, StandardInputLosesNothingOfItsHead) {
    TempDir dir;
    for (const std::uint32_t frames : {10u, 50000u}) {
        const Bytes file = PcmChunks(frames);
        const std::string path = dir.File("in.wav");
        WriteFileBytes(path, file);
        const Bytes byName = DeliveredFromFile(path);
        ASSERT_EQ(byName.size(), 4u * frames);
        for (const std::uint32_t request : {4u, 7u, 4096u, 100000u}) {
            const TChosenInput chosen = ChooseInputForStream(std::make_unique<PipeStream>(file));
            EXPECT_EQ(chosen.Kind().Name, "WAV");
            EXPECT_TRUE(ReadAll(chosen.Input(), request) == byName) << frames << " " << request;
        }
    }
}

TEST(InputFactory, NamedFileIsOpenedByTheComponentItself) {
    TempDir dir;
    const std::string path = dir.File("in.wav");
    WriteFileBytes(path, PcmChunks(3000));
    const TChosenInput chosen = ChooseInputForFile(path);
    EXPECT_EQ(chosen.Input().FileName(), path);
    EXPECT_EQ(chosen.Input().Stream(), nullptr);
    EXPECT_TRUE(ReadAll(chosen.Input(), 4096) == DeliveredFromFile(path));
}

// While WAV is the only kind read, whatever is not WAV (or cannot be opened
// to be looked at) is refused by the WAV reader with its own words.
TEST(InputFactory, WhatNoKindRecognisesIsRefusedAsNoWavFile) {
    TempDir dir;
    const std::string path = dir.File("notes.txt");
    WriteFileBytes(path, Text("not audio at all"));
    for (const std::string& name : {path, dir.File("missing.wav")}) {
        const TChosenInput chosen = ChooseInputForFile(name);
        EXPECT_EQ(chosen.Kind().Name, "WAV");
        EXPECT_THROW(chosen.Input().Init(), EAuException) << name;
        chosen.Input().Reset();
    }
    const TChosenInput chosen = ChooseInputForFile(path);
    try {
        chosen.Input().Init();
        ADD_FAILURE() << "a text file was read as audio";
    } catch (const EAuException& error) {
        EXPECT_STREQ(error.what(), "The file is not a WAV file");
    }
}

TEST(InputFactory, TagsComeFromTheKindOfTheFile) {
    TempDir dir;
    Bytes list = Text("INFO");
    const std::string title = "Factory title";
    list.insert(list.end(), {'I', 'N', 'A', 'M'});
    AppendLE32(list, static_cast<std::uint32_t>(title.size() + 1));
    list.insert(list.end(), title.begin(), title.end());
    list.push_back(0);
    const std::string path = dir.File("tagged.wav");
    WriteFileBytes(path, WavBuilder()
                             .Format(WavFormat{})
                             .Chunk("LIST", list)
                             .Data(SineSamples16(2, 44100, 10))
                             .Build());
    EXPECT_EQ(ReadInputTags(path).Title, title);
    EXPECT_EQ(ReadInputTags(dir.File("missing.wav")).Title, "");
    const std::string text = dir.File("notes.txt");
    WriteFileBytes(text, Text("INAM is no tag here"));
    EXPECT_EQ(ReadInputTags(text).Title, "");
}

}  // namespace
