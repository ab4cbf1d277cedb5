#include "cmd/RondelCmd.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <new>
#include <optional>

#include "audio/AuProcs.h"
#include "audio/InputFactory.h"
#include "audio/mp3/AuLame.h"
#include "cmd/CoverPicture.h"
#include "cmd/LameHints.h"
#include "cmd/Language.h"
#include "cmd/ProgressLine.h"
#include "cmd/TagTexts.h"
#include "cmd/myutility.h"
#include "os/Console.h"
#include "os/DynLib.h"
#include "os/FileHandle.h"
#include "os/FileSystem.h"
#include "os/InterruptRemoval.h"
#include "os/StagedFile.h"
#include "os/StandardInput.h"
#include "os/TemporaryFile.h"
#include "runtime/Exception.h"
#include "runtime/NumberText.h"
#include "settings/cdSettings.h"

namespace {

constexpr int kMaxParameters = 7;

// The usage text and every message below are kept byte for byte, spelling
// slips included ("Imformation", "does not found", "Fomat error."): scripts
// match these lines, and a corrected text would break them.
constexpr std::array<std::string_view, 21> kUsageLines = {
    "Tamrak Rondel Command Line Usage:",
    "",
    "RondelCmd <Wav Filename> [Output Filename] [Option]",
    "",
    "Parameters",
    "<Wav Filename>:      Input wav filename.",
    "",
    "[Output fileName]:      ",
    "-O<Output Filename>:    Output mp3 Filename.",
    "",
    "Set Save Imformation:",
    "-B<Set BitRate>:    48,56,64,80,96,128,192,256,320",
    "-T<Set Title>:      Set the mp3 title.",
    "-A<Set Artist>:     Set the mp3 artist.",
    "-L<Set Album>:      Set the mp3 album.",
    "-Y<Set Year>:       Set the mp3 year.",
    "",
    "",
    "Examples:",
    "RondelCmd \"C:\\Users\\Administrator\\Desktop\\test\\cut2.wav\"",
    "RondelCmd \"C:\\Users\\Administrator\\Desktop\\test\\cut2.wav\" -B96",
};

bool IsKnownBitRate(const std::string& text) {
    for (const auto bitRate : kBitRateTexts) {
        if (text == bitRate)
            return true;
    }
    return false;
}

// The output name passes the first extension test when its normalised
// extension is a piece of ".mp3"; a name without an extension never is. A
// piece such as ".m" passes on purpose: the exact test comes later with its
// own line and exit code, and scripts tell the two failures apart.
bool ExtensionFitsMp3(const std::string& outFile) {
    const std::string extension = NormalizeOption(ExtractFileExt(outFile));
    return !extension.empty() && std::string_view(".mp3").find(extension) != std::string_view::npos;
}

// The warning of a bit rate outside the table; the run goes on with the
// default rate.
void WarnOfUnknownBitRate(const TDriverOptions& options) {
    if (!IsKnownBitRate(options.BitRateText))
        WriteLine("Mp3 BitRate must be 48,56,64,80,96,128,192,256,320.");
}

void EchoOptions(const TDriverOptions& options) {
    WriteLine("Set the bit rate to: " + options.BitRateText);
    WriteLine("Set Title to: " + options.TitleText);
    WriteLine("Set Artist to: " + options.ArtistText);
    WriteLine("Set Album to: " + options.AlbumText);
    WriteLine("Set Year to: " + options.YearText);
}

// The bit rates the texts of kBitRateTexts select, in the same order.
constexpr std::array<TMP3BitRate, kBitRateTexts.size()> kBitRateValues = {
    mbr48, mbr56, mbr64, mbr80, mbr96, mbr128, mbr192, mbr256, mbr320};

// The rate of the first text that equals the option; the default otherwise.
void SetBitRateFromText(TMP3Out& mp3Out, const std::string& text) {
    for (size_t i = 0; i < kBitRateTexts.size(); ++i) {
        if (text == kBitRateTexts[i]) {
            mp3Out.SetBitRate(kBitRateValues[i]);
            return;
        }
    }
}

// What the long options change in the encoding. A variable bit rate has no
// use for -B: the rate follows the quality, with no lower bound of our own;
// it is encoded as lame's -V is, in joint stereo with the bit reservoir.
void ApplyEncoderOptions(TMP3Out& mp3Out, const TLongOptions& options) {
    if (options.Joint)
        mp3Out.SetMode(mmJointStereo);
    if (options.Gapless)
        mp3Out.SetWriteInfoFrame(true);
    if (options.BitRateKbps)
        mp3Out.SetExactBitRateKbps(*options.BitRateKbps);
    if (options.VbrQuality) {
        mp3Out.SetEnableVBR(true);
        mp3Out.SetVBRQuality(static_cast<TMP3Quality>(*options.VbrQuality));
        mp3Out.SetBitRate(mbrAuto);
        mp3Out.SetExactBitRateKbps(0);
        mp3Out.SetMode(mmJointStereo);
        mp3Out.SetEnableBitReservoir(true);
    }
    if (options.Quality)
        mp3Out.SetQuality(*options.Quality);
    if (options.Mono)
        mp3Out.SetMode(mmMono);
    mp3Out.SetDownmixToStereo(options.Downmix);
    if (options.ResampleHz)
        mp3Out.SetOutputSampleRate(*options.ResampleHz);
    if (options.LowpassHz)
        mp3Out.SetLowpassHz(*options.LowpassHz);
    mp3Out.SetWriteReplayGain(options.ReplayGain);
}

// Writing over the input would destroy it before it is read; whatever the
// spelling (relative or absolute, a link, a hard link, "-" for a file
// redirected to standard input), one file is one file. With --stdout the
// output name is not written.
void RefuseOutputThatIsTheInput(const TDriverOptions& options) {
    if (options.Long.Stdout)
        return;
    if (IsStandardInput(options.InputFile) ? SameFileAsStandardInput(options.OutFile)
                                           : SameExistingFile(options.InputFile, options.OutFile))
        throw Exception("The output file is the input file");
}

// With --stdout the MP3 is made in full in a temporary file and then copied
// to standard output: its ID3v2 tag and info frame are completed at the
// start of the file after the audio, which a pipe could not take back. So
// standard output gets exactly the bytes a file would, whether or not it can
// seek, and it gets them once the conversion has ended. The temporary file
// is the run's own, under a name no other run has (see TTemporaryFile).
constexpr std::string_view kStandardOutputStagingPrefix = "RondelCmd-standard-output";
constexpr std::string_view kStandardOutputStagingSuffix = ".mp3";

// Copies the file to standard output; the number of bytes. A write that
// fails (the reader has gone) is an error, not a success.
std::int64_t CopyToStandardOutput(const std::string& name) {
    const TFileHandle file(FileOpenReadOnly(name));
    if (!file.Valid())
        throw Exception("Cannot open \"" + name + "\": " + SystemErrorMessage(LastSystemError()));
    constexpr std::size_t kChunkBytes = std::size_t{1} << 20;
    std::vector<std::uint8_t> buffer(kChunkBytes);
    std::int64_t copied = 0;
    while (true) {
        const std::int64_t read = FileRead(file.Get(), buffer);
        if (read < 0)
            throw Exception("Cannot read \"" + name +
                            "\": " + SystemErrorMessage(LastSystemError()));
        if (read == 0)
            return copied;
        const std::string_view bytes(reinterpret_cast<const char*>(buffer.data()),
                                     static_cast<std::size_t>(read));
        if (!WriteAllToStandardOutput(bytes))
            throw Exception("Cannot write to standard output: " +
                            SystemErrorMessage(LastSystemError()));
        copied += read;
    }
}

// Creates the components, connects them, runs the conversion and reports the
// size test. An error on the way releases the output and then
// the input (the reverse order of their declaration) before it reaches the
// main sequence's handler.
//
// The MP3 is written under a temporary name beside the output file and put
// in its place only when the run has ended, tag and all: a run that fails or
// is interrupted leaves whatever was at the output path as it was, and runs
// that write one output path at once never mix their bytes. The staged file
// is declared first so that it goes (removing its file) after the output
// component has closed the file; so is the temporary file that --stdout
// writes instead.
ExitCode ConvertAndReport(const TDriverOptions& options) {
    std::optional<TStagedFile> output;
    std::optional<TTemporaryFile> standardOutputStaging;
    const TChosenInput chosen = IsStandardInput(options.InputFile)
                                    ? ChooseInputForStream(StandardInputStream())
                                    : ChooseInputForFile(options.InputFile);
    TAuFileIn& input = chosen.Input();
    const auto mp3Out = std::make_unique<TMP3Out>(nullptr);
    mp3Out->SetInput(&input);
    SetBitRateFromText(*mp3Out, options.BitRateText);
    ApplyEncoderOptions(*mp3Out, options.Long);
    EchoOptions(options);
    SetOutputTags(*mp3Out, options, options.Cover);
    RefuseOutputThatIsTheInput(options);
    InstallInterruptRemoval();
    if (options.Long.Stdout)
        standardOutputStaging.emplace(kStandardOutputStagingPrefix, kStandardOutputStagingSuffix);
    else
        output.emplace(options.OutFile);
    mp3Out->SetFileName(options.Long.Stdout ? standardOutputStaging->Name() : output->WriteName());
    mp3Out->SetThreads(EncoderThreadsFromText(EnvironmentValue("RONDEL_THREADS")));
    TProgressLine progress(!options.Long.Quiet);
    mp3Out->SetOnChunkEncoded([&progress, encoder = mp3Out.get()] {
        progress.Update(encoder->Progress(), encoder->EncodedSeconds());
    });
    try {
        mp3Out->BlockingRun();
    } catch (const EMp3ChannelCount&) {
        // Standard output keeps its line; how to convert such an input goes
        // to standard error.
        WriteErrorLine("warning: --downmix mixes 3 to 8 channels to stereo");
        throw;
    } catch (...) {
        // The reader's own message goes to standard output as ever; which
        // kinds would have been read goes beside it.
        if (!chosen.Recognised())
            WriteErrorLine(UnrecognisedInputNote());
        throw;
    }
    // Wiped before the lines that end the run.
    progress.Clear();
    // Everything that can fail is done before the MP3 takes the old file's
    // place: the measurement and the lines (which need memory). A failure
    // after that would report an MP3 already in place as a failure.
    // Standard output keeps its fixed lines; what the user should know goes
    // to standard error.
    const std::string note = input.DeliveryNote();
    const std::string warningLine =
        note.empty() ? std::string() : "warning: " + note + std::string(kLineEnd);
    const std::string savedTo = options.Long.Stdout ? "standard output" : options.OutFile;
    const std::string savedLine = "Save to: " + savedTo;
    const std::string successLine = savedLine + " [Success]" + std::string(kLineEnd);
    const std::string failedLine = savedLine + " [Failed]" + std::string(kLineEnd);
    std::int64_t size = 0;
    if (options.Long.Stdout) {
        size = CopyToStandardOutput(standardOutputStaging->Name());
    } else {
        // A measurement that fails leaves the verdict to the replacement,
        // which says itself what went wrong (a folder moved away); the
        // output holds at least its ID3v1 block once it is in place.
        try {
            size = FileSizeOf(output->WriteName());
        } catch (const std::exception&) {
            size = -1;
        }
        output->Commit();
    }
    WriteErrorText(warningLine);
    // Written in pieces: the MP3 is in place, and a line that needs memory
    // could fail and report it as a failure.
    if (output && !output->CommitNote().empty()) {
        WriteErrorText("warning: ");
        WriteErrorText(output->CommitNote());
        WriteErrorText(kLineEnd);
    }
    WriteText(size != 0 ? successLine : failedLine);
    return kExitConverted;
}

}  // namespace

bool IsStandardInput(const std::string& inputFile) {
    return inputFile == "-";
}

void InitialiseModules() {
    InitAuProcs();
    InitialiseConverterSettings();
}

TDriverOptions DefaultOptions() {
    TDriverOptions options;
    options.BitRateText = "128";
    options.YearText = "2010";
    return options;
}

namespace {

// The field takes the option's value only when some parameter begins with
// the option. Its letters merely occurring inside another parameter (an
// input path such as /music/my-beats/a.wav) leave the start-up value in
// place, so that such a path converts at the default rate. True when a
// parameter gave the option.
bool ReadOptionInto(const TCommandLine& commandLine, const std::string& option,
                    std::string& field) {
    const std::optional<std::string> value = commandLine.OptionValue(option);
    if (value)
        field = *value;
    return value.has_value();
}

}  // namespace

void ScanCommandLine(const TCommandLine& commandLine, TDriverOptions& options) {
    options.InputFile = commandLine.Plain(1);
    options.OutFile = commandLine.OptionValue("-O").value_or(std::string());
    ReadOptionInto(commandLine, "-B", options.BitRateText);
    options.TitleGiven = ReadOptionInto(commandLine, "-T", options.TitleText);
    options.ArtistGiven = ReadOptionInto(commandLine, "-A", options.ArtistText);
    options.AlbumGiven = ReadOptionInto(commandLine, "-L", options.AlbumText);
    options.YearGiven = ReadOptionInto(commandLine, "-Y", options.YearText);
}

std::optional<TCheckFailure> FirstFailedCheck(const TDriverOptions& options) {
    if (!options.OutFile.empty() && !ExtensionFitsMp3(options.OutFile))
        return TCheckFailure{"Output filename errors: " + options.OutFile, kExitOutputNameError};
    if (!IsStandardInput(options.InputFile) && !FileExists(options.InputFile))
        return TCheckFailure{"Input Wav File does not found: " + options.InputFile,
                             kExitInputMissing};
    if (options.BitRateText.empty())
        return TCheckFailure{"Set the error bit rate. Please run RondelCmd to get help.",
                             kExitBitRateEmpty};
    // With --stdout the output name may be left out; a given one is checked.
    if (options.Long.Stdout && options.OutFile.empty())
        return std::nullopt;
    if (options.OutFile.empty())
        return TCheckFailure{"Please set the OutFile.", kExitOutFileEmpty};
    if (ExtractFileExt(options.OutFile) != ".mp3")
        return TCheckFailure{"Fomat error.", kExitFormatError};
    if (!DirectoryExists(ExtractFilePath(options.OutFile)))
        return TCheckFailure{"Output path does not be found: " + options.OutFile,
                             kExitOutputPathMissing};
    return std::nullopt;
}

namespace {

std::string UsageText() {
    std::string text;
    for (size_t i = 0; i < kUsageLines.size(); ++i) {
        if (i > 0)
            text.append(kLineEnd);
        text.append(kUsageLines[i]);
    }
    text.append(kLineEnd);
    return text;
}

}  // namespace

void ShowUsage() {
    WriteText(UsageText());
}

void ShowHelp() {
    std::string text = UsageText();
    text.append(kLineEnd);
    text.append("Long options:");
    text.append(kLineEnd);
    for (const std::string& line : LongOptionHelpLines()) {
        text.append(line);
        text.append(kLineEnd);
    }
    WriteText(text);
}

std::string VersionLine() {
    return std::string("RondelCmd ") + RONDEL_VERSION;
}

std::int32_t YearFromText(const std::string& text) {
    constexpr std::int32_t kDefaultYear = 2010;
    std::int32_t year = 0;
    return TryStrToInt32(text, THexPrefixes::DollarXOr0x, year) ? year : kDefaultYear;
}

std::int32_t EncoderThreadsFromText(const std::optional<std::string>& text) {
    constexpr std::int32_t kEveryProcessor = 0;
    std::int32_t threads = kEveryProcessor;
    if (!text || !TryDecimalToInt32(*text, threads))
        return kEveryProcessor;
    return threads;
}

std::int64_t FileSizeOf(const std::string& name) {
    return FileSizeOfNamedFile(name);
}

// The line goes out in one write when it can be built; short of memory for
// it, its parts go out one by one rather than the process ending unheard.
int ReportUnexpectedError(std::string_view message) {
    try {
        WriteLine("Unexpected error: " + std::string(message) + ".");
    } catch (const std::bad_alloc&) {
        for (const std::string_view part :
             {std::string_view("Unexpected error: "), message, std::string_view("."), kLineEnd})
            WriteText(part);
    }
    return kExitUnexpectedError;
}

namespace {

// Start-up: the modules in their order, then the language table. An error
// here is reported like one of the main sequence.
std::optional<int> StartUp() {
    try {
        InitialiseModules();
        InitialiseLanguage();
    } catch (const std::bad_alloc&) {
        return ReportUnexpectedError("Not enough memory");
    } catch (const std::exception& error) {
        return ReportUnexpectedError(error.what());
    }
    return std::nullopt;
}

// From the parameter count to the end of the conversion; every failed check
// gives its code back at once.
ExitCode RunChecksAndConversion(const TCommandLine& commandLine, TDriverOptions options) {
    if (commandLine.PlainCount() < 1) {
        ShowUsage();
        return kExitUsage;
    }
    if (commandLine.PlainCount() > kMaxParameters) {
        WriteLine("Parameters error! Please run RondelCmd to get help.");
        return kExitTooManyParameters;
    }
    WriteLine("Command: " + commandLine.WholeLine());
    ScanCommandLine(commandLine, options);
    if (const std::optional<TCheckFailure> failure = FirstFailedCheck(options)) {
        WriteLine(failure->Line);
        return failure->Code;
    }
    // Nothing is written to the output name with --stdout, so it is kept anyway.
    if (options.Long.NoClobber && !options.Long.Stdout && FileExists(options.OutFile)) {
        WriteLine("Output file exists and is kept: " + options.OutFile);
        return kExitOutputKept;
    }
    WarnOfUnknownBitRate(options);
    return ConvertAndReport(options);
}

// The main sequence inside its error handler.
int RunMainSequence(const TCommandLine& commandLine, TDriverOptions options) {
    try {
        return RunChecksAndConversion(commandLine, std::move(options));
    } catch (const std::bad_alloc&) {
        return ReportUnexpectedError("Not enough memory");
    } catch (const std::exception& error) {
        return ReportUnexpectedError(error.what());
    }
}

}  // namespace

// The long options come out first; the checks see only the parameters of the
// two-character kind. --help, --version and a refused long option need
// nothing of start-up, so they run before it and leave no file behind (the
// settings load creates the store).
int RunRondelCmd(const TCommandLine& commandLine) {
    if (std::ranges::find(commandLine.LongOptions(), "--stdout") != commandLine.LongOptions().end())
        SendLinesToStandardError();
    for (const std::string& hint : LameOptionHints(commandLine.Parameters()))
        WriteErrorLine("warning: " + hint);
    const TLongOptionScan longOptions = ScanLongOptions(commandLine.LongOptions());
    if (!longOptions.Error.empty()) {
        WriteLine(longOptions.Error);
        return kExitBadLongOption;
    }
    if (longOptions.Options.Help) {
        ShowHelp();
        return kExitHelpShown;
    }
    if (longOptions.Options.Version) {
        WriteLine(VersionLine());
        return kExitHelpShown;
    }
    TDriverOptions options = DefaultOptions();
    options.Long = longOptions.Options;
    // The picture is refused, like any bad value of a long option, before
    // anything is written.
    if (options.Long.Cover) {
        TCoverRead cover = ReadCoverPicture(*options.Long.Cover);
        if (!cover.Error.empty()) {
            WriteLine(cover.Error);
            return kExitBadLongOption;
        }
        options.Cover = std::move(cover.Picture);
    }
    if (const std::optional<int> failed = StartUp())
        return *failed;
    return RunMainSequence(commandLine, std::move(options));
}
