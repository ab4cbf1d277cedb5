// Files that go with the process when it is ended from outside: on Linux
// every signal whose default action ends the process (SIGINT, SIGTERM,
// SIGHUP, SIGQUIT, SIGUSR1, SIGALRM, the real-time signals, ...); on Windows
// Ctrl+C, Ctrl+Break and the closing of the console. A run that is ended
// while it writes a temporary file must not leave that file behind.
//
// SIGPIPE and SIGXFSZ that the kernel sends for a write of the process's own
// (to a closed pipe, past the file-size limit) end nothing: the write fails
// and the program reports it like any other failed write.
//
// The program installs the handlers once (a library leaves the process's
// signal handling to its program); until then registrations are kept but
// nothing acts on them. The handler only removes the registered names and
// then lets the process end as the signal would have ended it: on Linux it
// runs in a signal context, so the names are kept in fixed storage, ready to
// be used without allocating or locking.
#pragma once

#include <memory>
#include <string>

// Installs the handlers, once; the program calls it first thing. A signal
// that the process was started with ignored (SIGHUP under nohup) stays
// ignored, and one that already has a handler keeps it.
void InstallInterruptRemoval();

// Registers the file name for removal for the object's lifetime. A name that
// does not fit the fixed storage, or a registration beyond the few that are
// kept at once, is not registered; Registered() tells.
class TInterruptRemoval {
  public:
    explicit TInterruptRemoval(const std::string& fileName);
    ~TInterruptRemoval();
    TInterruptRemoval(const TInterruptRemoval&) = delete;
    TInterruptRemoval& operator=(const TInterruptRemoval&) = delete;

    bool Registered() const { return slot_ >= 0; }

  private:
    int slot_ = -1;
};

// While an object lives, an interrupt that arrives waits until it goes: a
// file created and registered inside this scope is never left behind by an
// interrupt that falls between the two. On Linux the signals are blocked for
// the calling thread (the command-line program creates its files before any
// other thread runs); on Windows the handler waits for the scope.
class TInterruptsHeld {
  public:
    TInterruptsHeld();
    ~TInterruptsHeld();
    TInterruptsHeld(const TInterruptsHeld&) = delete;
    TInterruptsHeld& operator=(const TInterruptsHeld&) = delete;

  private:
    struct TSaved;  // the thread's signal mask on Linux, the lock on Windows
    std::unique_ptr<TSaved> saved_;
};
