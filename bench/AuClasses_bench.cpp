// What the background machinery costs an output that never runs in the
// background (the command-line program's case), and what a block costs.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "audio/AuClasses.h"

namespace {

// An output that does nothing with its blocks.
class TNullOut : public TAuOutput {
public:
    TNullOut() : TAuOutput(nullptr) {}
    ~TNullOut() override { ShutDownBackgroundRuns(); }

protected:
    void Prepare() override { Input()->Init(); }
    bool DoOutput(bool) override {
        bool end = false;
        Input()->GatherData(chunk_.data(), static_cast<std::uint32_t>(chunk_.size()), end);
        return !end;
    }
    void Done() override { Input()->Flush(); }

private:
    std::vector<std::uint8_t> chunk_ = std::vector<std::uint8_t>(4608);
};

// An input of zero bytes of a given size, in 16384-byte blocks.
class TZeroIn : public TAuInput {
public:
    explicit TZeroIn(std::int64_t size) : TAuInput(nullptr), total_(size) {}
    std::uint32_t GetBitsPerSample() override { return 16; }
    std::uint32_t GetChannels() override { return 2; }
    std::uint32_t GetSampleRate() override { return 44100; }

protected:
    void InitInternal() override { FPosition = 0; }
    void FlushInternal() override {}
    void GetDataInternal(std::uint8_t*& buffer, std::uint32_t& bytes) override {
        const std::int64_t left = total_ - FPosition;
        bytes = static_cast<std::uint32_t>(
            std::min<std::int64_t>({bytes, left, static_cast<std::int64_t>(block_.size())}));
        buffer = block_.data();
        FPosition += bytes;
    }

private:
    std::int64_t total_;
    std::vector<std::uint8_t> block_ = std::vector<std::uint8_t>(16384);
};

// Creating and destroying the first (and only) output: its worker thread and
// the event thread are started and ended.
void BM_CreateAndDestroyOutput(benchmark::State& state) {
    for (auto _ : state) {
        auto output = std::make_unique<TNullOut>();
        benchmark::DoNotOptimize(output.get());
    }
}
BENCHMARK(BM_CreateAndDestroyOutput)->Unit(benchmark::kMicrosecond);

// A blocking run over 10 MB: the per-block bookkeeping of the framework.
void BM_BlockingRun10MB(benchmark::State& state) {
    TZeroIn input(10 * 1000 * 1000);
    TNullOut output;
    output.SetInput(&input);
    for (auto _ : state) output.BlockingRun();
    state.SetBytesProcessed(state.iterations() * 10 * 1000 * 1000);
}
BENCHMARK(BM_BlockingRun10MB)->Unit(benchmark::kMillisecond);

}  // namespace
