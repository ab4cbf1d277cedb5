/*
 * Supplies inputs that hand out known bytes in small blocks and an output that gathers them while
 * a test watches. A pattern byte follows from its offset, so a test can work out what any stretch
 * of a pattern file must hold. A gate keeps the output waiting at the start of a block until the
 * test grants a permit. What the output has recorded is read and written under a lock, because the
 * test may look while another thread runs it.
 */
#include "helpers/AuTestComponents.h"

#include <algorithm>

#include "helpers/TestSupport.h"
#include "runtime/Exception.h"

// Offsets 0, 1 and 36 give 3, 10 and 4. The pattern repeats after 251 bytes, a prime, so data
// shifted by a power-of-two block size does not match.
std::uint8_t PatternByte(std::int64_t offset) {
    return static_cast<std::uint8_t>((offset * 7 + 3) % 251);
}

std::vector<std::uint8_t> PatternBytes(std::int64_t first, std::int64_t count) {
    std::vector<std::uint8_t> bytes;
    // A negative count would turn into a huge size here; clamped to 0, it leads to an empty
    // result.
    bytes.reserve(static_cast<std::size_t>(std::max<std::int64_t>(count, 0)));
    for (std::int64_t k = 0; k < count; ++k) bytes.push_back(PatternByte(first + k));
    return bytes;
}

void WritePatternFile(const std::string& path, std::int64_t count) {
    WriteFileBytes(path, PatternBytes(0, count));
}

// TPcmBytesIn

void TPcmBytesIn::GetDataInternal(std::uint8_t*& buffer, std::uint32_t& bytes) {
    // Checked only at the start of a block: with FailAfter 100 and blocks of 64, the reads at 0
    // and 64 succeed and the one at 128 fails.
    if (offset_ >= FailAfter)
        throw EAuException("The input failed");
    bytes = static_cast<std::uint32_t>(
        std::min<std::size_t>({bytes, blockSize_, data_.size() - offset_}));
    buffer = data_.data() + offset_;
    offset_ += bytes;
}

// TPatternIn

std::vector<std::uint8_t> TPatternIn::NextBlock(std::uint32_t bytes) {
    std::uint8_t* buffer = nullptr;
    GetData(buffer, bytes);
    if (buffer == nullptr)
        return {};
    return {buffer, buffer + bytes};
}

void TPatternIn::OpenFile() {
    const TCriticalSectionGuard lock(FOpenLock);
    // Opening does not nest: further calls change nothing, and a single CloseFile closes the
    // input.
    if (FOpenCount > 0)
        return;
    if (!OpenFailure.empty())
        throw Exception(OpenFailure);
    if (!FStreamAssigned) {
        OwnStream(std::make_unique<TAuFileStream>(FWideFileName, fmOpenRead | fmShareDenyWrite));
    }
    FBitsPerSample = FormatBits;
    FChannels = FormatChannels;
    FSampleRate = FormatRate;
    FSize = ReportedSize == kStreamSize ? FStream->Size() : ReportedSize;
    FValid = true;
    ++FOpenCount;
    ++Opens;
}

void TPatternIn::CloseFile() {
    const TCriticalSectionGuard lock(FOpenLock);
    if (FOpenCount == 0)
        return;
    ReleaseStream();
    FOpenCount = 0;
    ++Closes;
}

void TPatternIn::GetDataInternal(std::uint8_t*& buffer, std::uint32_t& bytes) {
    bytes = std::min(bytes, BlockSize);
    // The buffer only grows, and the next read overwrites it, which is why NextBlock returns a
    // copy.
    if (block_.size() < bytes)
        block_.resize(bytes);
    const std::int32_t got = FStream->Read(block_.data(), static_cast<std::int32_t>(bytes));
    buffer = block_.data();
    bytes = static_cast<std::uint32_t>(std::max(got, 0));
}

bool TPatternIn::SeekInternal(std::int64_t& sampleNum) {
    // With frames of 4 bytes, sample 1000 is byte 4000; a stream that lands anywhere else makes
    // the seek fail.
    const std::int64_t offset = sampleNum * FFrameSize;
    return FStream->Seek(offset, TSeekOrigin::soBeginning) == offset;
}

// TMemoryIn

void TMemoryIn::GetDataInternal(std::uint8_t*& buffer, std::uint32_t& bytes) {
    const std::size_t left = data_.size() - offset_;
    bytes = static_cast<std::uint32_t>(std::min<std::size_t>({bytes, BlockSize, left}));
    buffer = data_.data() + offset_;
    // offset_ alone decides what is read next; SetPosition changes FPosition without moving it.
    offset_ += bytes;
    FPosition += bytes;
}

// TBlockGate

void TBlockGate::Permit(int blocks) {
    {
        const std::lock_guard lock(lock_);
        permits_ += blocks;
    }
    changed_.notify_all();
}

void TBlockGate::PermitAll() {
    {
        const std::lock_guard lock(lock_);
        all_ = true;
    }
    changed_.notify_all();
}

void TBlockGate::Pass() {
    std::unique_lock lock(lock_);
    // Counted before the wait, so WaitEntered(1) returns while the first block is still held.
    ++entered_;
    // Waiters for permits and waiters for entries share one condition variable, so all are woken
    // to check their own condition.
    changed_.notify_all();
    changed_.wait(lock, [this] { return all_ || permits_ > 0; });
    if (!all_)
        --permits_;
}

void TBlockGate::WaitEntered(int count) {
    std::unique_lock lock(lock_);
    changed_.wait(lock, [this, count] { return entered_ >= count; });
}

int TBlockGate::Entered() {
    const std::lock_guard lock(lock_);
    return entered_;
}

// TRecordingOut

std::vector<std::string> TRecordingOut::Steps() {
    const std::lock_guard lock(lock_);
    return steps_;
}

std::vector<std::uint8_t> TRecordingOut::Collected() {
    const std::lock_guard lock(lock_);
    return collected_;
}

int TRecordingOut::DoneCalls() {
    const std::lock_guard lock(lock_);
    return doneCalls_;
}

void TRecordingOut::Record(const std::string& step) {
    const std::lock_guard lock(lock_);
    steps_.push_back(step);
}

void TRecordingOut::Prepare() {
    if (PrepareGate != nullptr)
        PrepareGate->Pass();
    Record("Prepare");
    if (FailPrepare != 0)
        throw Exception("prepare failed");
    Input()->Init();
    // ChunkSize must not grow before the run ends, because DoOutput passes it as the room in
    // chunk_.
    chunk_.assign(ChunkSize, 0);
    blocks_ = 0;
}

bool TRecordingOut::DoOutput(bool abort) {
    if (Gate != nullptr)
        Gate->Pass();
    Record(abort ? "DoOutput(abort)" : "DoOutput");
    if (abort)
        return false;
    // Blocks count from 0, so the default of -1 fails none; an aborted call has returned before it
    // is counted.
    if (blocks_++ == FailAtBlock)
        throw Exception("block failed");
    bool endOfInput = false;
    const std::uint32_t got = Input()->GatherData(chunk_.data(), ChunkSize, endOfInput);
    {
        // The lock covers only the copy, so a test can call Collected while GatherData is still at
        // work.
        const std::lock_guard lock(lock_);
        collected_.insert(collected_.end(), chunk_.begin(), chunk_.begin() + got);
    }
    return !endOfInput;
}

void TRecordingOut::Done() {
    Record("Done");
    {
        const std::lock_guard lock(lock_);
        ++doneCalls_;
    }
    // The input is flushed before the failure is raised, so a failing Done still ends the read
    // cycle.
    Input()->Flush();
    if (FailDone)
        throw Exception("done failed");
}
