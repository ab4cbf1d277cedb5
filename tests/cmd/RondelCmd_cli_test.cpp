// The driver's checks, messages and exit codes, run against the built program.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>

#include "audio/InputFactory.h"
#include "audio/wave/G711.h"
#include "helpers/TestSupport.h"
#include "helpers/WavWriter.h"
#include "os/Console.h"
#include "os/FileSystem.h"

namespace {

// Expectations are written with '/' between folders; the program takes its
// path delimiter.
std::string NativePath(std::string path) {
    // Where the path delimiter is already '/', the text comes back unchanged.
    for (char& c : path) {
        if (c == '/')
            c = kPathDelimiter;
    }
    return path;
}

// The whole output is compared with this text, so a change to a blank, a blank line or a spelling
// in the program's usage has to be made here as well.
const std::string kUsage =
    "Tamrak Rondel Command Line Usage:\n"
    "\n"
    "RondelCmd <Wav Filename> [Output Filename] [Option]\n"
    "\n"
    "Parameters\n"
    "<Wav Filename>:      Input wav filename.\n"
    "\n"
    "[Output fileName]:      \n"
    "-O<Output Filename>:    Output mp3 Filename.\n"
    "\n"
    "Set Save Imformation:\n"
    "-B<Set BitRate>:    48,56,64,80,96,128,192,256,320\n"
    "-T<Set Title>:      Set the mp3 title.\n"
    "-A<Set Artist>:     Set the mp3 artist.\n"
    "-L<Set Album>:      Set the mp3 album.\n"
    "-Y<Set Year>:       Set the mp3 year.\n"
    "\n"
    "\n"
    "Examples:\n"
    "RondelCmd \"C:\\Users\\Administrator\\Desktop\\test\\cut2.wav\"\n"
    "RondelCmd \"C:\\Users\\Administrator\\Desktop\\test\\cut2.wav\" -B96\n";

// Gives each test its own folder with a valid in.wav, an output folder and a home folder. Tests
// that need another input overwrite in.wav before they run the program.
class DriverTest : public ::testing::Test {
  protected:
    void SetUp() override {
        input_ = dir_.File("in.wav");
        // 4410 frames at 44100 Hz are a tenth of a second: enough for a real conversion, and
        // quick.
        WriteFileBytes(input_, MakePcmWav(2, 44100, 16, 4410));
        std::filesystem::create_directory(dir_.File("out"));
        std::filesystem::create_directory(dir_.File("home"));
    }
    ProcessResult Run(const std::vector<std::string>& parameters) {
        RunOptions options;
        // Relative names in the cases, such as missing.wav or the folder out, are looked up here.
        options.workingDir = dir_.Path();
        return RunRondelCmd(parameters, dir_.File("home"), options);
    }
    // The line printed ahead of the checks' messages. The program's name is part of it, so a test
    // that runs a copy has to pass the path of that copy.
    std::string CommandLine(const std::vector<std::string>& parameters,
                            const std::string& program = RondelCmdPath()) {
        std::vector<std::string> argv{program};
        argv.insert(argv.end(), parameters.begin(), parameters.end());
        return "Command: " + ExpectedCommandLine(argv) + "\n";
    }
    // An empty name gives the folder with its delimiter at the end, which is what Expand puts in
    // place of "$OUT/".
    std::string Out(const std::string& name) { return dir_.File(NativePath("out/" + name)); }

    TempDir dir_;
    std::string input_;
};

// The usage text is the whole output: no "Command: " line comes before it.
TEST_F(DriverTest, NoParametersPrintsTheUsageTextOnly) {
    const auto result = Run({});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, Lines(kUsage));
    EXPECT_EQ(result.err, "");
}

// Eight parameters are one more than the limit. The output is compared in full, so the absence of
// the "Command: " line is checked too.
TEST_F(DriverTest, MoreThanSevenParametersIsRejectedBeforeTheCommandLine) {
    const auto result = Run({"a", "b", "c", "d", "e", "f", "g", "h"});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.out, Lines("Parameters error! Please run RondelCmd to get help.\n"));
}

// One run that uses the fixture's own in.wav. Both the parameters and the expected line go through
// Expand, because the temporary folder is not known until the test runs.
struct CheckCase {
    const char* name;
    std::vector<std::string> parameters;  // "$IN" is the input file, "$OUT/" the output folder
    int exitCode;
    std::string line;  // the line after "Command: "; "$OUT/" replaced too
};

// GoogleTest finds this overload by the type's namespace and shows the case by its name instead of
// dumping the bytes of the struct.
void PrintTo(const CheckCase& c, std::ostream* os) {
    *os << c.name;
}

class DriverCheckTest : public DriverTest, public ::testing::WithParamInterface<CheckCase> {};

// Puts the real paths in place of the marks, so -O$OUT/a.mp3 becomes -O, the output folder and
// a.mp3. Each search starts again at the front of the text, so a replacement that contained its
// own mark would keep the loop going for ever.
std::string Expand(std::string text, const std::string& input, const std::string& outDir) {
    for (auto at = text.find("$IN"); at != std::string::npos; at = text.find("$IN"))
        text.replace(at, 3, input);
    for (auto at = text.find("$OUT/"); at != std::string::npos; at = text.find("$OUT/"))
        text.replace(at, 5, outDir);
    // Applied to the whole text, so every '/' in an expected message is turned as well, not just
    // those in the paths.
    return NativePath(text);
}

// The standard output is compared as a whole, which also proves that nothing is printed after the
// expected line; standard error has to stay empty.
TEST_P(DriverCheckTest, PrintsItsLineAndExitCode) {
    const CheckCase& c = GetParam();
    std::vector<std::string> parameters;
    for (const auto& p : c.parameters) parameters.push_back(Expand(p, input_, Out("")));
    const auto result = Run(parameters);
    EXPECT_EQ(result.exitCode, c.exitCode);
    EXPECT_EQ(result.out, Lines(CommandLine(parameters) + Expand(c.line, input_, Out(""))));
    EXPECT_EQ(result.err, "");
}

// Follows the echo lines in the cases that go through to a conversion; it goes through Expand with
// them.
const std::string kSaved = "Save to: $OUT/a.mp3 [Success]\n";
// The five lines a run prints once its checks have passed. An empty field still prints its line,
// ending in the blank after the colon. Without options the callers pass 128 for the bit rate and
// 2010 for the year, the values the program starts with.
std::string Echo(const std::string& bitRate, const std::string& title, const std::string& artist,
                 const std::string& album, const std::string& year) {
    return "Set the bit rate to: " + bitRate + "\nSet Title to: " + title +
           "\nSet Artist to: " + artist + "\nSet Album to: " + album + "\nSet Year to: " + year +
           "\n";
}

// Where two things are wrong, the case fixes which check comes first: a .wav output with a missing
// input ends with 3, not 4. An option is its letter and value in one parameter, so "-O" followed
// by a separate path has no value and gives 8. The first parameter is taken as the input even when
// it looks like an option. An unlisted bit rate such as 100 gives a warning and the run still
// succeeds, while an empty one ends it with 7. The echo repeats values as typed, so -Yabc prints
// abc.
INSTANTIATE_TEST_SUITE_P(
    Checks, DriverCheckTest,
    ::testing::Values(
        CheckCase{"SecondPositionalIsIgnored", {"$IN", "out.mp3"}, 8, "Please set the OutFile.\n"},
        CheckCase{"BareNameHasNoDirectory",
                  {"$IN", "-Oout.mp3"},
                  5,
                  "Output path does not be found: out.mp3\n"},
        CheckCase{"MissingDirectory",
                  {"$IN", "-O$OUT/nowhere/a.mp3"},
                  5,
                  "Output path does not be found: $OUT/nowhere/a.mp3\n"},
        CheckCase{"UpperCaseExtension", {"$IN", "-O$OUT/a.MP3"}, 10, "Fomat error.\n"},
        CheckCase{"ShortExtension", {"$IN", "-O$OUT/a.mp"}, 10, "Fomat error.\n"},
        CheckCase{"TrailingFullStop", {"$IN", "-O$OUT/a."}, 10, "Fomat error.\n"},
        CheckCase{"TrailingBlank", {"$IN", "-O$OUT/a.mp3 "}, 10, "Fomat error.\n"},
        CheckCase{"WrongExtensionBeforeMissingInput",
                  {"missing.wav", "-O$OUT/a.wav"},
                  3,
                  "Output filename errors: $OUT/a.wav\n"},
        CheckCase{"NoExtension", {"$IN", "-O$OUT/a"}, 3, "Output filename errors: $OUT/a\n"},
        CheckCase{
            "Mp4Extension", {"$IN", "-O$OUT/a.mp4"}, 3, "Output filename errors: $OUT/a.mp4\n"},
        CheckCase{"MissingInput",
                  {"missing.wav", "-O$OUT/a.mp3"},
                  4,
                  "Input Wav File does not found: missing.wav\n"},
        CheckCase{"InputIsADirectory",
                  {"out", "-O$OUT/a.mp3"},
                  4,
                  "Input Wav File does not found: out\n"},
        CheckCase{"OptionFirstIsTheInput",
                  {"-B96", "$IN", "-O$OUT/a.mp3"},
                  4,
                  "Input Wav File does not found: -B96\n"},
        CheckCase{"EmptyBitRate",
                  {"$IN", "-O$OUT/a.mp3", "-B"},
                  7,
                  "Set the error bit rate. Please run RondelCmd to get help.\n"},
        CheckCase{
            "OptionLettersAlone", {"$IN", "-O", "$OUT/a.mp3"}, 8, "Please set the OutFile.\n"},
        CheckCase{"EmptyOutputValue", {"$IN", "-O"}, 8, "Please set the OutFile.\n"},
        CheckCase{"UnknownBitRateWarns",
                  {"$IN", "-O$OUT/a.mp3", "-B100"},
                  0,
                  "Mp3 BitRate must be 48,56,64,80,96,128,192,256,320.\n" +
                      Echo("100", "", "", "", "2010") + kSaved},
        CheckCase{"BitRateWithBlankWarns",
                  {"$IN", "-O$OUT/a.mp3", "-B 96"},
                  0,
                  "Mp3 BitRate must be 48,56,64,80,96,128,192,256,320.\n" +
                      Echo(" 96", "", "", "", "2010") + kSaved},
        CheckCase{"EchoesAsTyped",
                  {"$IN", "-o$OUT/a.mp3", "-b96", "-tMy Title", "-AArtist", "-lAlbum", "-Yabc"},
                  0,
                  Echo("96", "My Title", "Artist", "Album", "abc") + kSaved},
        CheckCase{"FirstOfTwoWins",
                  {"$IN", "-O$OUT/a.mp3", "-B64", "-B320"},
                  0,
                  Echo("64", "", "", "", "2010") + kSaved}),
    [](const auto& info) { return std::string(info.param.name); });

// Option letters inside a path, with no parameter beginning with them, keep
// the start-up values: -b inside the input path does not empty the bit rate.
TEST_F(DriverTest, OptionLettersInsideThePathKeepTheDefaults) {
    // The dashes in this name put -b, -t, -y and -a inside the input path, each followed by text
    // that could be mistaken for a value.
    const std::string folder = dir_.File("my-beats-track-year-album");
    std::filesystem::create_directory(folder);
    const std::string input = folder + NativePath("/a.wav");
    std::filesystem::copy_file(input_, input);
    const std::vector<std::string> parameters{input, "-O" + Out("a.mp3")};
    const auto result = Run(parameters);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, Lines(CommandLine(parameters) + Echo("128", "", "", "", "2010") +
                                "Save to: " + Out("a.mp3") + " [Success]\n"));
}

// Blanks, quotes, control characters, bytes that are not UTF-8 and a very long
// value neither crash the program nor change the checks.
TEST_F(DriverTest, OddParametersAreHandled) {
#ifdef _WIN32
    // A Windows command line holds at most 32767 characters.
    const std::string longTitle(30 * 1024, 'x');
#else
    // Linux limits a single argument to 128 KiB with the usual 4 KiB pages, so this length still
    // gets through to the program.
    const std::string longTitle(100 * 1024, 'x');
#endif
    // The first two lines use the real input with odd or very long values. The last two name an
    // input that does not exist: an empty name, and one whose bytes are not UTF-8.
    const std::vector<std::vector<std::string>> commandLines{
        {"$IN", "-O$OUT/a b.mp3", "-T\"quoted\" title", "-A\xff\xfe", "-L\t", "-Y", "-B192"},
        {"$IN", "-O$OUT/a.mp3", "-T" + longTitle},
        {"", "-O$OUT/a.mp3"},
        {"\x80\xff.wav", "-O$OUT/\xc3\xa9.mp3"},
    };
    for (const auto& raw : commandLines) {
        std::vector<std::string> parameters;
        for (const auto& p : raw) parameters.push_back(Expand(p, input_, Out("")));
        const auto result = Run(parameters);
        // A non-zero value would mean that a signal ended the program, which is how a crash shows
        // on Linux.
        EXPECT_EQ(result.signal, 0);
        // Either the file was converted or the input was not found; any other code means that an
        // odd value upset a different check.
        EXPECT_TRUE(result.exitCode == 0 || result.exitCode == 4) << result.out;
        // Just the start of the output is compared, since what follows differs between the cases.
        // The position 0 makes rfind a prefix test.
        EXPECT_EQ(result.out.rfind(RedirectedText(Lines(CommandLine(parameters))), 0), 0u);
    }
}

// The ends of a conversion that are not a plain success.
struct RunCase {
    // Also becomes part of the test's name, so it has to be unique and made of letters and digits.
    const char* name;
    Bytes input;
    std::map<std::string, std::string> env = {};
    // In bytes; empty means no limit. ShortWrite sets 8192, while its two seconds of audio at 128
    // kbit/s come to about 32000 bytes, so the limit is reached during the conversion.
    std::optional<std::uint64_t> fileSizeLimit = std::nullopt;
    int exitCode;
    // Stands after the echo lines and ends with its own line break; "$OUT/" in it is replaced.
    std::string lastLine;
    std::string errorLines = {};  // standard error: warnings and notes only
};

void PrintTo(const RunCase& c, std::ostream* os) {
    *os << c.name;
}

class DriverRunTest : public DriverTest, public ::testing::WithParamInterface<RunCase> {};

// Each input gets past the parameter checks, so the command line and the echo are printed whether
// the conversion then succeeds or fails. What differs is the last line, the exit code and standard
// error.
TEST_P(DriverRunTest, EndsWithItsLastLine) {
    const RunCase& c = GetParam();
    // Replaces the valid file that SetUp wrote under the same name.
    WriteFileBytes(input_, c.input);
    const std::vector<std::string> parameters{input_, "-O" + Out("a.mp3")};
    // Built here rather than through Run, which has no way to pass an environment or a file-size
    // limit.
    RunOptions options;
    options.workingDir = dir_.Path();
    options.env = c.env;
    options.fileSizeLimit = c.fileSizeLimit;
    const auto result = RunRondelCmd(parameters, dir_.File("home"), options);
    EXPECT_EQ(result.exitCode, c.exitCode);
    EXPECT_EQ(result.out, Lines(CommandLine(parameters) + Echo("128", "", "", "", "2010") +
                                Expand(c.lastLine, input_, Out(""))));
    // Compared in full, so a case without errorLines also proves that the run gave no warning.
    EXPECT_EQ(result.err, Lines(c.errorLines));
}

// The tag is what the error message repeats in hexadecimal. The data are zeros, since the format
// is refused whatever they hold.
Bytes UnknownFormatWav(std::uint16_t tag = 0x1234) {
    WavFormat format;
    format.formatTag = tag;
    return WavBuilder().Format(format).Data(Bytes(1000)).Build();
}

// An extensible file whose sub-format is GSM 6.10's.
Bytes UnknownSubFormatWav() {
    // The sub-format identifier is the last 16 bytes of the extra data, and its first field is
    // stored with the low byte first. Setting that byte to 0x31 gives the 00000031 at the start of
    // the identifier in the expected message.
    WavFormat format = ExtensibleFormat(false, 1, 8000, 16);
    format.extra[format.extra.size() - 16] = 0x31;
    return WavBuilder().Format(format).Data(Bytes(1000)).Build();
}

// A 16-bit stereo file at 8 kHz whose data chunk announces announcedFrames
// and holds heldFrames (a file cut short, or still being written).
Bytes ShortWav(std::uint32_t announcedFrames, std::uint32_t heldFrames) {
    // The file is made complete for the frames it holds; afterwards just its announced size is
    // changed.
    Bytes file = MakePcmWav(2, 8000, 16, heldFrames);
    // Two channels of two bytes make four bytes per frame, so 80000 frames announce 320000 bytes.
    const std::uint32_t size = announcedFrames * 4;
    // The size of the data chunk stands at offset 40 of this plain 44-byte header, low byte first:
    // 320000 is written as 00 E2 04 00. In the ShortInput case this announces 10.0 s at 8000 Hz,
    // while the 8800 frames held last 1.1 s, the two times in its warning.
    for (int i = 0; i < 4; ++i) file[40 + i] = static_cast<std::uint8_t>(size >> (8 * i));
    return file;
}

// A mono block of 256 bytes has a 4-byte header that holds one sample and 252 bytes of two samples
// each, which makes 505. Eight such blocks give the fact chunk its 4040 samples. The bits field
// can then be wrong on its own while the rest of the file agrees.
Bytes ImaWithBits(std::uint16_t bits) {
    WavFormat format = AdpcmFormat(0x11, 1, 8000, 256, 505);
    format.bitsPerSample = bits;
    return WavBuilder().Format(format).Fact(505 * 8).Data(Bytes(256 * 8, 0x11)).Build();
}

// A function rather than a list inside the macro below, because preprocessor conditions are not
// allowed in macro arguments and some cases are for one platform. Failures during the conversion
// share exit code 99 and the words "Unexpected error: ". Input that is merely short or without
// samples still ends with 0 and a warning.
std::vector<RunCase> RunCases() {
    std::vector<RunCase> cases{
        RunCase{.name = "Converted",
                .input = MakePcmWav(2, 44100, 16, 4410),
                .exitCode = 0,
                .lastLine = "Save to: $OUT/a.mp3 [Success]\n"},
        RunCase{.name = "UnsupportedWav",
                .input = UnknownFormatWav(),
                .exitCode = 99,
                .lastLine = "Unexpected error: Unsupported WAV format (format tag 0x1234).\n"},
        RunCase{.name = "GsmWav",
                .input = UnknownFormatWav(0x31),
                .exitCode = 99,
                .lastLine = "Unexpected error: Unsupported WAV format (format tag 0x0031).\n"},
        RunCase{.name = "UnknownSubFormat",
                .input = UnknownSubFormatWav(),
                .exitCode = 99,
                .lastLine = "Unexpected error: Unsupported WAV format (extensible sub-format "
                            "{00000031-0000-0010-8000-00AA00389B71}).\n"},
        RunCase{.name = "EmptyFile",
                .input = {},
                .exitCode = 99,
                .lastLine = "Unexpected error: The file is not a WAV file.\n",
                .errorLines = UnrecognisedInputNote() + "\n"},
        RunCase{.name = "TextFile",
                .input = Bytes(300, 'x'),
                .exitCode = 99,
                .lastLine = "Unexpected error: The file is not a WAV file.\n",
                .errorLines = UnrecognisedInputNote() + "\n"},
        RunCase{.name = "CutInsideTheHeader",
                .input =
                    [] {
                        Bytes file = MakePcmWav(2, 8000, 16, 10);
                        // Thirty bytes hold the 12-byte file header, the 8-byte chunk header and
                        // ten of the sixteen format bytes. The file is still recognised as WAV, so
                        // the message is about the missing data chunk.
                        file.resize(30);
                        return file;
                    }(),
                .exitCode = 99,
                .lastLine = "Unexpected error: The WAV file has no data chunk.\n"},
        RunCase{
            .name = "AdpcmWithoutFact",
            .input =
                WavBuilder().Format(AdpcmFormat(0x11, 1, 8000, 256, 505)).Data(Bytes(256)).Build(),
            .exitCode = 99,
            .lastLine = "Unexpected error: The WAV file has no fact chunk before its data.\n"},
        RunCase{
            .name = "NoChannels",
            .input = MakePcmWav(0, 8000, 16, 0),
            .exitCode = 99,
            .lastLine =
                "Unexpected error: Unsupported WAV format (0 channels of 16 bits at 8000 Hz).\n"},
        RunCase{.name = "ImaWithThreeBits",
                .input = ImaWithBits(3),
                .exitCode = 0,
                .lastLine = "Save to: $OUT/a.mp3 [Success]\n"},
        RunCase{.name = "HeaderOnly",
                .input = MakePcmWav(2, 8000, 16, 0),
                .exitCode = 0,
                .lastLine = "Save to: $OUT/a.mp3 [Success]\n",
                .errorLines = "warning: the input holds no samples\n"},
        RunCase{.name = "ShortInput",
                .input = ShortWav(80000, 8800),
                .exitCode = 0,
                .lastLine = "Save to: $OUT/a.mp3 [Success]\n",
                .errorLines =
                    "warning: the input ended after 1.1 s of the 10.0 s its header announces\n"},
        RunCase{
            .name = "SixChannels",
            .input = MakePcmWav(6, 44100, 16, 4410),
            .exitCode = 99,
            .lastLine =
                "Unexpected error: The MP3 encoder takes one or two channels; the input has 6.\n",
            .errorLines = "warning: --downmix mixes 3 to 8 channels to stereo\n"},
    };
#ifndef _WIN32
    // The library name can be overridden on Linux only; on Windows the name
    // is fixed (see MissingEncoderLibraryBesideTheProgram).
    cases.push_back(RunCase{
        .name = "MissingEncoderLibrary",
        .input = MakePcmWav(2, 44100, 16, 4410),
        .env = {{"RONDEL_LAME_LIBRARY", "/nonexistent/libmp3lame.so.0"}},
        .exitCode = 99,
        .lastLine =
            "Unexpected error: /nonexistent/libmp3lame.so.0 library could not be loaded..\n"});
    // This names a decoder library, which lacks the encoder's functions. The user sees the same
    // message as for a library file that does not exist.
    cases.push_back(
        RunCase{.name = "LibraryWithoutTheEncoder",
                .input = MakePcmWav(2, 44100, 16, 4410),
                .env = {{"RONDEL_LAME_LIBRARY", "libmpg123.so.0"}},
                .exitCode = 99,
                .lastLine = "Unexpected error: libmpg123.so.0 library could not be loaded..\n"});
    // A file-size limit below the MP3's size makes a write fall short.
    cases.push_back(RunCase{.name = "ShortWrite",
                            .input = MakePcmWav(2, 44100, 16, 44100 * 2),
                            .fileSizeLimit = 8192,
                            .exitCode = 99,
                            .lastLine = "Unexpected error: File too large.\n"});
#endif
    return cases;
}

// The last argument turns each case's name into the test's name, so a failure names the case
// rather than a number.
INSTANTIATE_TEST_SUITE_P(Runs, DriverRunTest, ::testing::ValuesIn(RunCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The containers for long files, the G.711 kinds and standard input, from
// files made in code (this runs in the Windows suite too). Each gives the
// very MP3 that a plain RIFF file of the same 16-bit samples gives.
struct KindRun {
    const char* name;
    // A plain function pointer, so the lambdas in the list cannot capture anything. The A-law and
    // mu-law cases return the samples as they are, and the test builds their file itself.
    Bytes (*make)(const Bytes& samples16);  // the input standing for the samples
    // True sends the file's bytes through standard input and gives "-" as the input name.
    bool standardInput;
};

void PrintTo(const KindRun& c, std::ostream* os) {
    *os << c.name;
}

// The format and the data are the same for each container, so a difference in the MP3 can come
// just from how the container is read.
Bytes PcmChunks(const Bytes& samples, Bytes (*build)(const WavBuilder&)) {
    return build(WavBuilder().Format(WavFormat{}).Data(samples));
}

// A-law or mu-law codes for the samples, and the samples they stand for.
Bytes G711File(std::uint16_t tag, const Bytes& samples, Bytes* expanded) {
    // Tag 6 is A-law; any other tag takes the mu-law table, and the caller passes 7 for it.
    const auto& table = tag == 6 ? kALawToLinear : kMuLawToLinear;
    Bytes codes;
    // A code is the exclusive-or of a sample's two bytes, so the bytes 0x34 0x12 give 0x26. This
    // is no G.711 encoding of the sound and need not be: the plain file is made from what the
    // codes expand to, not from the first samples. An odd byte at the end is dropped.
    for (std::size_t i = 0; i + 1 < samples.size(); i += 2)
        codes.push_back(static_cast<std::uint8_t>(samples[i + 1] ^ samples[i]));
    // The caller may pass the same object as samples and expanded. The codes therefore have to be
    // complete before this clears it.
    if (expanded) {
        expanded->clear();
        for (const std::uint8_t code : codes)
            AppendLE16(*expanded, static_cast<std::uint16_t>(table[code]));
    }
    WavFormat format;
    format.formatTag = tag;
    // G.711 uses one byte per sample; the 16-bit default would not fit the codes.
    format.bitsPerSample = 8;
    return WavBuilder().Format(format).Data(codes).Build();
}

class DriverKindTest : public DriverTest, public ::testing::WithParamInterface<KindRun> {};

TEST_P(DriverKindTest, ConvertsLikeThePlainFile) {
    const KindRun& c = GetParam();
    // Two seconds of stereo. The frame count given to BuildRf64 in the list below has to stay
    // equal to this one.
    Bytes samples = SweepSamples16(2, 44100, 44100 * 2);
    Bytes input = c.make(samples);
    // The case's name decides how its input is made: "Law" selects G.711 and "ALaw" the A-law tag.
    // Renaming a case can therefore change what it tests. The call also replaces samples by the
    // values the codes stand for.
    if (std::string(c.name).find("Law") != std::string::npos)
        input = G711File(std::string(c.name).find("ALaw") != std::string::npos ? 6 : 7, samples,
                         &samples);
    // Has to come after the step above, so that for G.711 the plain file holds the expanded
    // samples.
    WriteFileBytes(dir_.File("plain.wav"), WavBuilder().Format(WavFormat{}).Data(samples).Build());
    // Without this MP3 there is nothing to compare with, so the test stops here if the plain file
    // fails.
    ASSERT_EQ(Run({dir_.File("plain.wav"), "-O" + Out("plain.mp3")}).exitCode, 0);

    WriteFileBytes(input_, input);
    RunOptions options;
    options.workingDir = dir_.Path();
    if (c.standardInput)
        options.stdinText.assign(input.begin(), input.end());
    const std::vector<std::string> parameters{c.standardInput ? "-" : input_, "-O" + Out("a.mp3")};
    const auto result = RunRondelCmd(parameters, dir_.File("home"), options);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, Lines(CommandLine(parameters) + Echo("128", "", "", "", "2010") +
                                "Save to: " + Out("a.mp3") + " [Success]\n"));
    EXPECT_EQ(result.err, "");
    const Bytes mp3 = ReadFileBytes(Out("a.mp3"));
    // At 128 kbit/s a second takes 16000 bytes, so two seconds take about 32000; the 2000 allow
    // for the ends. The check keeps two equally short files from passing as equal.
    EXPECT_GT(mp3.size(), 2u * 16000 - 2000);
    // Compared as a truth value, so a failure does not print two files of some 32000 bytes.
    EXPECT_TRUE(mp3 == ReadFileBytes(Out("plain.mp3")));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, DriverKindTest,
    ::testing::Values(
        KindRun{.name = "Rf64",
                .make =
                    [](const Bytes& s) {
                        // 88200 frames, the two seconds that the test puts into the data chunk.
                        return PcmChunks(
                            s, [](const WavBuilder& b) { return b.BuildRf64(44100 * 2); });
                    },
                .standardInput = false},
        KindRun{.name = "Wave64",
                .make =
                    [](const Bytes& s) {
                        return PcmChunks(s, [](const WavBuilder& b) { return b.BuildWave64(); });
                    },
                .standardInput = false},
        KindRun{.name = "RiffToTheEnd",
                .make =
                    [](const Bytes& s) {
                        return PcmChunks(s,
                                         [](const WavBuilder& b) { return b.Build(0xFFFFFFFFu); });
                    },
                .standardInput = false},
        KindRun{.name = "ALaw", .make = [](const Bytes& s) { return s; }, .standardInput = false},
        KindRun{.name = "MuLaw", .make = [](const Bytes& s) { return s; }, .standardInput = false},
        KindRun{.name = "StandardInput",
                .make =
                    [](const Bytes& s) {
                        return PcmChunks(s, [](const WavBuilder& b) { return b.Build(); });
                    },
                .standardInput = true},
        KindRun{.name = "StandardInputRf64",
                .make =
                    [](const Bytes& s) {
                        // Here the frame count is passed as 0, and the MP3 must still be the same
                        // as the plain file's, so the length of the audio cannot be taken from
                        // that count.
                        return PcmChunks(s, [](const WavBuilder& b) { return b.BuildRf64(0); });
                    },
                .standardInput = true},
        KindRun{.name = "StandardInputALaw",
                .make = [](const Bytes& s) { return s; },
                .standardInput = true}),
    [](const auto& info) { return std::string(info.param.name); });

// "-" is standard input; a file of that name is reached as ./-.
TEST_F(DriverTest, AFileNamedDashIsReachedThroughItsFolder) {
    // Written into the folder that Run uses as working folder, so the relative name below leads to
    // it.
    WriteFileBytes(dir_.File("-"), MakePcmWav(2, 44100, 16, 4410));
    const std::vector<std::string> parameters{"." + std::string(1, kPathDelimiter) + "-",
                                              "-O" + Out("a.mp3")};
    const auto result = Run(parameters);
    EXPECT_EQ(result.exitCode, 0) << result.out;
    // An empty standard input is no WAV file.
    const auto empty = Run({"-", "-O" + Out("b.mp3")});
    // Run supplies no input text, so the program finds standard input empty. Code 99 also shows
    // that "-" was not looked up as a file, although one of that name exists here.
    EXPECT_EQ(empty.exitCode, 99);
    EXPECT_NE(empty.out.find("Unexpected error: The file is not a WAV file."), std::string::npos);
}

#ifdef _WIN32
// The encoder library is looked for by its name, beside the program first:
// a copy of the program in a folder without it cannot load it.
TEST_F(DriverTest, MissingEncoderLibraryBesideTheProgram) {
    // The copy stands in the test's folder, away from the encoder library that the built program
    // has beside it.
    const std::string program = dir_.File("RondelCmd.exe");
    std::filesystem::copy_file(RondelCmdPath(), program);
    // The libsndfile the program links goes with it; only the encoder is missing.
    const std::filesystem::path sndfile =
        std::filesystem::path(RondelCmdPath()).parent_path() / "libsndfile.dll";
    // Copying a file that is not there would throw, so a build without the library beside the
    // program skips this step.
    if (std::filesystem::exists(sndfile))
        std::filesystem::copy_file(sndfile, dir_.File("libsndfile.dll"));
    const std::vector<std::string> parameters{input_, "-O" + Out("a.mp3")};
    // The copy is started directly with its own argument list, since RunRondelCmd runs the built
    // program.
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), parameters.begin(), parameters.end());
    RunOptions options;
    options.workingDir = dir_.Path();
    const auto result = RunProcess(argv, options);
    EXPECT_EQ(result.exitCode, 99);
    // The echo lines come first, so the library is loaded after the parameters have been checked
    // and shown.
    EXPECT_EQ(result.out, Lines(CommandLine(parameters, program) + Echo("128", "", "", "", "2010") +
                                "Unexpected error: lame_enc.dll library could not be loaded..\n"));
    // Standard error says where the library was looked for.
    EXPECT_NE(
        result.err.find(RedirectedText("lame_enc.dll was looked for in " + dir_.Path() + "\\")),
        std::string::npos)
        << result.err;
}
#else
// An output file that stays empty is reported as failed, with exit code 0.
TEST_F(DriverTest, EmptyOutputFileIsReportedAsFailed) {
    // The link's name passes the extension check, and what is written through it is discarded, so
    // the output's size stays zero even though no write fails.
    std::filesystem::create_symlink("/dev/null", Out("null.mp3"));
    const std::vector<std::string> parameters{input_, "-O" + Out("null.mp3")};
    const auto result = Run(parameters);
    // The failure shows just in the last line, so a caller that looks at the exit code alone takes
    // this run for a success.
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, CommandLine(parameters) + Echo("128", "", "", "", "2010") +
                              "Save to: " + Out("null.mp3") + " [Failed]\n");
}
#endif

// The tag fields as the command line gives them, in the last 128 bytes.
TEST_F(DriverTest, TagFieldsFromTheCommandLine) {
    struct Case {
        std::vector<std::string> options;
        std::string title, year;  // the 30 and 4 bytes of the fields
    };
    // The year is kept in 16 bits, so 70000 becomes 70000 - 65536 = 4464. A leading $ means
    // hexadecimal: $7D0 is 2000. Text that is no number falls back to 2010, while -1 and 999 leave
    // four zero bytes. Title is five letters and 25 zeros, and a title of 40 letters is cut to the
    // 30 that fit.
    const Case cases[] = {
        {{"-TTitle", "-Y1999"}, "Title" + std::string(25, '\0'), "1999"},
        {{"-Y70000"}, std::string(30, '\0'), "4464"},
        {{"-Yabc"}, std::string(30, '\0'), "2010"},
        {{"-Y$7D0"}, std::string(30, '\0'), "2000"},
        {{"-Y-1"}, std::string(30, '\0'), std::string(4, '\0')},
        {{"-Y999"}, std::string(30, '\0'), std::string(4, '\0')},
        {{"-T" + std::string(40, 't')}, std::string(30, 't'), "2010"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> parameters{input_, "-O" + Out("t.mp3")};
        parameters.insert(parameters.end(), c.options.begin(), c.options.end());
        // The cases share one output name, so a failed run has to stop the test before an earlier
        // case's file is read.
        ASSERT_EQ(Run(parameters).exitCode, 0);
        const Bytes mp3 = ReadFileBytes(Out("t.mp3"));
        // With fewer bytes the iterator below would point before the start of the data.
        ASSERT_GE(mp3.size(), 128u);
        const std::string block(mp3.end() - 128, mp3.end());
        EXPECT_EQ(block.substr(0, 3), "TAG");
        EXPECT_EQ(block.substr(3, 30), c.title) << c.options[0];
        // The year follows the three letters TAG and three fields of 30 bytes, title, artist and
        // album: 3 + 90 = 93.
        EXPECT_EQ(block.substr(93, 4), c.year) << c.options[0];
    }
}

}  // namespace
