// Small inputs and outputs of the audio framework for tests: an input that
// reads a file (or a stream) of a known byte pattern in blocks of a chosen
// size, a direct input over bytes in memory, and an output that records what
// it is asked to do and can be held at any block by the test.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "audio/AuClasses.h"

// The byte at offset k of every pattern fixture.
std::uint8_t PatternByte(std::int64_t offset);
std::vector<std::uint8_t> PatternBytes(std::int64_t first, std::int64_t count);
// Writes count pattern bytes to the file.
void WritePatternFile(const std::string& path, std::int64_t count);

// A file input over a pattern file, with the format it is told to report.
class TPatternIn : public TAuFileIn {
  public:
    explicit TPatternIn(TComponent* owner = nullptr) : TAuFileIn(owner) {}
    ~TPatternIn() override { CloseFile(); }

    std::uint32_t BlockSize = 4096;  // most bytes one GetDataInternal delivers
    std::uint32_t FormatBits = 16;
    std::uint32_t FormatChannels = 2;
    std::uint32_t FormatRate = 44100;
    // The size OpenFile reports; kStreamSize: the stream's size.
    static constexpr std::int64_t kStreamSize = -2;
    std::int64_t ReportedSize = kStreamSize;
    std::string OpenFailure;  // non-empty: OpenFile raises it
    int Opens = 0;
    int Closes = 0;

    void SetSeekable(bool seekable) { FSeekable = seekable; }
    bool EndOfStream() const { return FEndOfStream; }
    std::int32_t OpenCount() const { return FOpenCount; }
    std::uint16_t FrameSize() const { return FFrameSize; }
    // Reads the next block and returns its bytes.
    std::vector<std::uint8_t> NextBlock(std::uint32_t bytes);

  protected:
    void OpenFile() override;
    void CloseFile() override;
    void GetDataInternal(std::uint8_t*& buffer, std::uint32_t& bytes) override;
    bool SeekInternal(std::int64_t& sampleNum) override;

  private:
    std::vector<std::uint8_t> block_;
};

// A direct input over bytes in memory; it keeps Position itself.
class TMemoryIn : public TAuInput {
  public:
    explicit TMemoryIn(std::vector<std::uint8_t> data, TComponent* owner = nullptr)
        : TAuInput(owner), data_(std::move(data)) {}

    std::uint32_t BlockSize = 4096;
    void SetSize(std::int64_t size) { FSize = size; }
    void SetPosition(std::int64_t position) { FPosition = position; }

    std::uint32_t GetBitsPerSample() override { return 16; }
    std::uint32_t GetChannels() override { return 1; }
    std::uint32_t GetSampleRate() override { return 8000; }

  protected:
    void InitInternal() override {
        offset_ = 0;
        FPosition = 0;
        FBusy = true;
    }
    void FlushInternal() override { FBusy = false; }
    void GetDataInternal(std::uint8_t*& buffer, std::uint32_t& bytes) override;

  private:
    std::vector<std::uint8_t> data_;
    std::size_t offset_ = 0;
};

// A latch the test opens block by block: the output takes one permit per
// DoOutput and tells how many blocks it has entered.
class TBlockGate {
  public:
    void Permit(int blocks = 1);
    void PermitAll();
    // Called by the output: waits for a permit.
    void Pass();
    // Waits until the output has entered at least count DoOutput calls.
    void WaitEntered(int count);
    int Entered();

  private:
    std::mutex lock_;
    std::condition_variable changed_;
    int permits_ = 0;
    bool all_ = false;
    int entered_ = 0;
};

// An output that gathers its input in chunks and records its steps.
class TRecordingOut : public TAuFileOut {
  public:
    explicit TRecordingOut(TComponent* owner = nullptr) : TAuFileOut(owner) {}
    ~TRecordingOut() override { ShutDownBackgroundRuns(); }

    std::uint32_t ChunkSize = 1000;
    int FailPrepare = 0;                // non-zero: Prepare raises "prepare failed"
    int FailAtBlock = -1;               // DoOutput number n (from 0) raises "block failed"
    bool FailDone = false;              // Done raises "done failed"
    TBlockGate* Gate = nullptr;         // when set, every DoOutput waits for a permit
    TBlockGate* PrepareGate = nullptr;  // when set, Prepare waits for a permit

    // Guarded: written by whichever thread runs the output.
    std::vector<std::string> Steps();
    std::vector<std::uint8_t> Collected();
    int DoneCalls();

  protected:
    void Prepare() override;
    bool DoOutput(bool abort) override;
    void Done() override;

  private:
    void Record(const std::string& step);

    std::mutex lock_;
    std::vector<std::string> steps_;
    std::vector<std::uint8_t> collected_;
    std::vector<std::uint8_t> chunk_;
    int blocks_ = 0;
    int doneCalls_ = 0;
};
