// The names of the files an interrupt removes, in storage fixed before any
// interrupt can come, so that the handler reads them without allocating or
// locking. Both platforms keep the same slot rules; only the character type
// and the longest name differ.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <string_view>

// The handler reads the slots' states from a signal context.
static_assert(std::atomic<int>::is_always_lock_free);

template <typename Char, std::size_t NameLength>
class TRemovalSlots {
  public:
    // Takes a free slot for the name; -1 when the name is empty, holds a NUL,
    // does not fit, or every slot is taken (the file is then not removed on
    // an interrupt, which costs a stray temporary file, never the output).
    // The name may come in any character type of the slots' width (UTF-16
    // text for the wide names of Windows): it is copied byte for byte.
    template <typename NameChar>
    int Arm(std::basic_string_view<NameChar> name) {
        static_assert(sizeof(NameChar) == sizeof(Char));
        if (name.empty() || name.size() >= NameLength || name.find(NameChar{}) != name.npos)
            return -1;
        for (std::size_t i = 0; i < slots_.size(); ++i) {
            TSlot& slot = slots_[i];
            int expected = kFree;
            if (!slot.State.compare_exchange_strong(expected, kFilling, std::memory_order_acquire))
                continue;
            std::memcpy(slot.Name.data(), name.data(), name.size() * sizeof(Char));
            slot.Name[name.size()] = Char{};
            slot.State.store(kArmed, std::memory_order_release);
            return static_cast<int>(i);
        }
        return -1;
    }

    void Free(int slot) {
        if (slot >= 0)
            slots_[static_cast<std::size_t>(slot)].State.store(kFree, std::memory_order_release);
    }

    // Calls remove with each complete name; safe in the interrupt's context.
    template <typename Remove>
    void ForEachArmed(Remove remove) {
        for (TSlot& slot : slots_) {
            if (slot.State.load(std::memory_order_acquire) == kArmed)
                remove(slot.Name.data());
        }
    }

  private:
    // Filling takes a free slot for one registration; only an armed slot's
    // name is complete and may be read by the handler.
    enum TState : int { kFree, kFilling, kArmed };

    struct TSlot {
        std::atomic<int> State{kFree};
        std::array<Char, NameLength> Name{};
    };

    // A conversion writes one temporary file; a library caller running
    // several outputs at once may need a few.
    std::array<TSlot, 8> slots_;
};
