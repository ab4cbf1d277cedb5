// The tag options (--track, --genre, --comment, --cover), --no-clobber,
// --stdout and the hints for lame's options, run through the built program;
// the tags are read back with mutagen, the streams with ffprobe and mpg123.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "helpers/TestSupport.h"
#include "helpers/WavWriter.h"
#include "os/Console.h"

namespace {

constexpr const char* kPython = "/usr/bin/python3";  // Debian's, which has python3-mutagen
constexpr std::size_t kId3v1Bytes = 128;

bool MutagenAvailable() {
    return ToolAvailable(kPython);
}

// Every frame of the ID3v2 tag as mutagen reads it, one "ID=text" a line in
// mutagen's order; pictures as "APIC=mime type size".
std::string MutagenFrames(const std::string& path) {
    const char* script =
        "import sys\n"
        "from mutagen.id3 import ID3\n"
        "t = ID3(sys.argv[1], load_v1=False)\n"
        "for f in sorted(t.values(), key=lambda f: f.FrameID):\n"
        "    if f.FrameID == 'APIC':\n"
        "        print('APIC=%s %d %d' % (f.mime, f.type, len(f.data)))\n"
        "    else:\n"
        "        print('%s=%s' % (f.FrameID, f.text[0]))\n";
    const auto result = RunProcess({kPython, "-c", script, path});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    return result.out;
}

// The picture's bytes as mutagen reads them from the APIC frame.
Bytes MutagenPicture(const std::string& path) {
    const char* script =
        "import sys\n"
        "from mutagen.id3 import ID3\n"
        "sys.stdout.buffer.write(ID3(sys.argv[1]).getall('APIC')[0].data)\n";
    const auto result = RunProcess({kPython, "-c", script, path});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    return Bytes(result.out.begin(), result.out.end());
}

bool StartsWithId3v2(const Bytes& mp3) {
    return mp3.size() > 3 && mp3[0] == 'I' && mp3[1] == 'D' && mp3[2] == '3';
}

std::string Id3v1Block(const Bytes& mp3) {
    return mp3.size() < kId3v1Bytes ? std::string()
                                    : std::string(mp3.end() - kId3v1Bytes, mp3.end());
}

class UserOptionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        input_ = dir_.File("in.wav");
        WriteFileBytes(input_, MakePcmWav(2, 44100, 16, 44100));
        std::filesystem::create_directory(dir_.File("home"));
    }
    ProcessResult Run(std::vector<std::string> parameters) {
        parameters.insert(parameters.begin(), input_);
        RunOptions options;
        options.workingDir = dir_.Path();
        return RunRondelCmd(parameters, dir_.File("home"), options);
    }
    std::string Out(const std::string& name = "a.mp3") const { return dir_.File(name); }
    // A converted file's bytes, or empty when the run failed.
    Bytes Converted(const std::vector<std::string>& parameters, const std::string& name = "a.mp3") {
        std::vector<std::string> withOutput = parameters;
        withOutput.push_back("-O" + Out(name));
        const ProcessResult result = Run(withOutput);
        EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
        return result.exitCode == 0 ? ReadFileBytes(Out(name)) : Bytes();
    }

    TempDir dir_;
    std::string input_;
};

// --track, --genre and --comment go into the ID3v1 block (a comment of 28
// bytes beside a track) and, where the block cannot hold them, into ID3v2.
TEST_F(UserOptionTest, TrackGenreAndCommentGoIntoTheTags) {
    const Bytes plain = Converted({"-TTitle", "--track=3", "--genre=17", "--comment=Nice"});
    ASSERT_FALSE(plain.empty());
    EXPECT_FALSE(StartsWithId3v2(plain));  // the block holds them all
    const std::string block = Id3v1Block(plain);
    EXPECT_EQ(block.substr(97, 28), std::string("Nice") + std::string(24, '\0'));
    EXPECT_EQ(block[125], '\0');
    EXPECT_EQ(block[126], '\x03');
    EXPECT_EQ(block[127], '\x11');

    // A genre by its name, a total of tracks, a comment too long for 28 bytes.
    const std::string comment(29, 'c');
    const Bytes wider = Converted({"--track=3/12", "--genre=Rock", "--comment=" + comment});
    ASSERT_TRUE(StartsWithId3v2(wider));
    EXPECT_EQ(Id3v1Block(wider)[126], '\x03');
    EXPECT_EQ(Id3v1Block(wider)[127], '\x11');
    if (MutagenAvailable()) {
        EXPECT_EQ(MutagenFrames(Out()), "COMM=" + comment + "\nTCON=Rock\nTDRC=2010\nTRCK=3/12\n");
    }
    // A genre outside the ID3v1 list goes to TCON only; the block says "Other".
    const Bytes other = Converted({"--genre=Shoegaze"});
    ASSERT_TRUE(StartsWithId3v2(other));
    EXPECT_EQ(Id3v1Block(other)[127], '\x0C');
    if (MutagenAvailable()) {
        EXPECT_EQ(MutagenFrames(Out()), "TCON=Shoegaze\nTDRC=2010\n");
    }
}

// Text beyond plain ASCII gets an ID3v2 tag even where ID3v1 could hold it,
// so that readers do not guess its encoding; plain ASCII stays as it was.
TEST_F(UserOptionTest, TextBeyondAsciiAlsoGoesIntoId3v2) {
    const Bytes ascii = Converted({"-TSigur Ros"});
    EXPECT_FALSE(StartsWithId3v2(ascii));
    for (const char* option : {"-TSigur R\xc3\xb3s", "-ASigur R\xc3\xb3s", "-LSigur R\xc3\xb3s"}) {
        const Bytes latin = Converted({option});
        ASSERT_TRUE(StartsWithId3v2(latin)) << option;
        if (MutagenAvailable()) {
            const std::string frame = option[1] == 'T'   ? "TIT2"
                                      : option[1] == 'A' ? "TPE1"
                                                         : "TALB";
            EXPECT_NE(MutagenFrames(Out()).find(frame + "=Sigur R\xc3\xb3s\n"), std::string::npos);
        }
        // The frames are the ASCII run's, behind the tag.
        ASSERT_GT(latin.size(), ascii.size());
        const auto tagLength = static_cast<std::ptrdiff_t>(latin.size() - ascii.size());
        EXPECT_TRUE(
            std::equal(ascii.begin(), ascii.end() - kId3v1Bytes, latin.begin() + tagLength));
    }
}

// The cover is recognised by its content and carried as an APIC front cover.
TEST_F(UserOptionTest, CoverIsAFrontCoverPicture) {
    struct CoverCase {
        const char* name;
        std::string leading;
        const char* mime;
    };
    const CoverCase cases[] = {
        {"cover.png.jpg", "\x89PNG\r\n\x1A\n", "image/png"},
        {"cover", "\xFF\xD8\xFF\xE0", "image/jpeg"},
    };
    for (const CoverCase& c : cases) {
        Bytes picture(c.leading.begin(), c.leading.end());
        for (int i = 0; i < 5000; ++i) picture.push_back(static_cast<std::uint8_t>(i * 7));
        WriteFileBytes(dir_.File(c.name), picture);
        const Bytes mp3 = Converted({"--cover=" + dir_.File(c.name), "-TT"});
        ASSERT_TRUE(StartsWithId3v2(mp3)) << c.name;
        if (MutagenAvailable()) {
            EXPECT_EQ(MutagenFrames(Out()), "APIC=" + std::string(c.mime) + " 3 " +
                                                std::to_string(picture.size()) +
                                                "\nTDRC=2010\nTIT2=T\n");
            EXPECT_EQ(MutagenPicture(Out()), picture);
        }
    }
}

// A file that is no such image, or too large, or missing, is refused before
// anything is written: no output, no store.
TEST_F(UserOptionTest, CoverThatIsNoImageIsRefusedBeforeAnythingIsWritten) {
    WriteFileText(dir_.File("text.jpg"), "not a picture");
    {
        std::ofstream large(NativePath(dir_.File("large.png")), std::ios::binary);
        large << "\x89PNG\r\n\x1A\n";
        large.seekp((std::int64_t{16} << 20) - 8 + 1, std::ios::cur);
        large.put('\0');
    }
    const struct {
        std::string file;
        std::string reason;
    } cases[] = {
        {dir_.File("text.jpg"), "is no JPEG or PNG image"},
        {dir_.File("large.png"), "is larger than 16 MiB"},
    };
    for (const auto& c : cases) {
        const ProcessResult result = Run({"-O" + Out(), "--cover=" + c.file});
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_EQ(result.out, Lines("Option --cover: " + c.file + " " + c.reason + ".\n"));
        EXPECT_FALSE(std::filesystem::exists(NativePath(Out())));
        EXPECT_TRUE(std::filesystem::is_empty(NativePath(dir_.File("home"))));
    }
    const ProcessResult missing = Run({"-O" + Out(), "--cover=" + dir_.File("none.png")});
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_EQ(
        missing.out.rfind("Option --cover: " + dir_.File("none.png") + " cannot be opened: ", 0),
        0u)
        << missing.out;
}

// The command line wins over what --copy-tags finds in the file.
TEST_F(UserOptionTest, CommandLineWinsOverCopyTags) {
    if (!ToolAvailable("ffmpeg"))
        GTEST_SKIP() << "ffmpeg missing";
    const std::string tagged = dir_.File("tagged.wav");
    const ProcessResult made =
        RunProcess({"/usr/bin/env", "ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", input_,
                    "-metadata", "comment=from the file", "-metadata", "genre=Jazz", "-metadata",
                    "track=9", tagged});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    input_ = tagged;
    const Bytes mp3 = Converted({"--copy-tags", "--comment=given", "--track=2"});
    const std::string block = Id3v1Block(mp3);
    EXPECT_EQ(block.substr(97, 6), std::string("given") + '\0');
    EXPECT_EQ(block[126], '\x02');
    EXPECT_EQ(block[127], '\x08');  // Jazz, from the file
}

TEST_F(UserOptionTest, NoClobberKeepsAnExistingOutput) {
    WriteFileText(Out(), "kept");
    const ProcessResult kept = Run({"-O" + Out(), "--no-clobber", "-TT"});
    EXPECT_EQ(kept.exitCode, 6);
    EXPECT_EQ(kept.out.substr(kept.out.find(kLineEnd) + kLineEnd.size()),
              Lines("Output file exists and is kept: " + Out() + "\n"));
    const Bytes bytes = ReadFileBytes(Out());
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "kept");
    // The checks of the name still come first.
    EXPECT_EQ(Run({"-O" + dir_.File("a.wav"), "--no-clobber"}).exitCode, 3);
    // Without an output file the run converts.
    EXPECT_FALSE(Converted({"--no-clobber"}, "new.mp3").empty());
}

// Standard output gets the bytes the file gets, the lines go to standard
// error, and -O may be left out.
TEST_F(UserOptionTest, StdoutCarriesTheSameBytesAsTheFile) {
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{"-TT"}, {"--gapless", "--id3v2", "-TT"}}) {
        const Bytes file = Converted(options);
        std::vector<std::string> toStdout = options;
        toStdout.push_back("--stdout");
        const ProcessResult result = Run(toStdout);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(Bytes(result.out.begin(), result.out.end()), file);
        EXPECT_EQ(result.err.rfind("Command: ", 0), 0u);
        const std::string tail = Lines(
            "Set Title to: T\nSet Artist to: \nSet Album to: \n"
            "Set Year to: 2010\nSave to: standard output [Success]\n");
        ASSERT_GE(result.err.size(), tail.size());
        EXPECT_EQ(result.err.substr(result.err.size() - tail.size()), tail);
    }
    // A given -O is checked, and nothing is written to it.
    const ProcessResult badName = Run({"--stdout", "-O" + dir_.File("a.wav")});
    EXPECT_EQ(badName.exitCode, 3);
    EXPECT_EQ(badName.out, "");
    std::filesystem::remove(NativePath(Out()));
    const ProcessResult named = Run({"--stdout", "-O" + Out()});
    EXPECT_EQ(named.exitCode, 0);
    EXPECT_FALSE(std::filesystem::exists(NativePath(Out())));
    EXPECT_GT(named.out.size(), kId3v1Bytes);
}

#ifndef _WIN32
// What readers make of the stream that came through a pipe.
TEST_F(UserOptionTest, LinuxOnlyStdoutStreamDecodes) {
    if (!ToolAvailable("mpg123") || !ToolAvailable("ffprobe"))
        GTEST_SKIP() << "mpg123 or ffprobe missing";
    const ProcessResult result = Run({"--stdout", "--gapless"});
    ASSERT_EQ(result.exitCode, 0);
    WriteFileBytes(dir_.File("piped.mp3"), Bytes(result.out.begin(), result.out.end()));
    const ProcessResult decoded = RunProcess(
        {"/usr/bin/env", "mpg123", "-q", "-w", dir_.File("back.wav"), dir_.File("piped.mp3")});
    EXPECT_EQ(decoded.exitCode, 0) << decoded.err;
    const ProcessResult probe =
        RunProcess({"/usr/bin/env", "ffprobe", "-v", "error", "-show_entries",
                    "stream=codec_name,channels,sample_rate", "-of", "default=noprint_wrappers=1",
                    dir_.File("piped.mp3")});
    EXPECT_EQ(probe.out, "codec_name=mp3\nsample_rate=44100\nchannels=2\n");
}
#endif

struct HintCase {
    std::vector<std::string> parameters;
    std::string warning;  // without "warning: "
};

// lame's options get one warning each on standard error; the run goes on as
// without them.
TEST_F(UserOptionTest, LameOptionsGetAHint) {
    const HintCase cases[] = {
        {{"-V2"}, "-V2 is an option of lame; RondelCmd's is --vbr=2."},
        {{"-V", "0"}, "-V 0 is an option of lame; RondelCmd's is --vbr=0."},
        {{"-q0"}, "-q0 is an option of lame; RondelCmd's is --quality=0."},
        {{"-m", "m"}, "-m m is an option of lame; RondelCmd's is --mono."},
        {{"-mj"}, "-mj is an option of lame; RondelCmd's is --joint."},
        {{"-h"}, "-h is an option of lame; RondelCmd's is --quality=2."},
    };
    const ProcessResult plain = Run({"-O" + Out()});
    ASSERT_EQ(plain.exitCode, 0);
    for (const HintCase& c : cases) {
        std::vector<std::string> parameters = c.parameters;
        parameters.push_back("-O" + Out());
        const ProcessResult result = Run(parameters);
        EXPECT_EQ(result.exitCode, 0) << c.warning;
        EXPECT_EQ(result.err, Lines("warning: " + c.warning + "\n"));
        // Everything after the "Command: " line is what it is without the hint.
        const auto rest = [](const std::string& out) { return out.substr(out.find(kLineEnd)); };
        EXPECT_EQ(rest(result.out), rest(plain.out)) << c.warning;
    }
}

// Where the specified rules refuse the run, the hint comes before the refusal.
TEST_F(UserOptionTest, HintsComeWithTheRefusals) {
    const HintCase cases[] = {
        {{"-O" + Out(), "-b", "192"}, "-b 192 is an option of lame; RondelCmd's is --bitrate=192."},
        {{"-O" + Out(), "--preset", "standard"},
         "--preset standard is an option of lame; RondelCmd's is --vbr=2."},
        {{"-O" + Out(), "--tt", "Song"}, "--tt Song is an option of lame; RondelCmd's is -TSong."},
        {{"-O" + Out(), "--vbr", "2"},
         "write --vbr=2: a long option takes its value after \"=\", without a blank."},
        {{"-O" + Out(), "--track", "4"},
         "write --track=4: a long option takes its value after \"=\", without a blank."},
    };
    for (const HintCase& c : cases) {
        const ProcessResult result = Run(c.parameters);
        EXPECT_NE(result.exitCode, 0) << c.warning;
        EXPECT_EQ(result.err, Lines("warning: " + c.warning + "\n"));
    }
}

}  // namespace
