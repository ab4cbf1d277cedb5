/*
 * Ties the lifetime of the three tag objects to that of the file output.
 */
#include "audio/AuTaggedFileOut.h"

TAuTaggedFileOut::TAuTaggedFileOut(TComponent* owner)
    : TAuFileOut(owner),
      FId3v1Tags(std::make_unique<TId3v1Tags>()),
      FId3v2Tags(std::make_unique<TId3v2Tags>()),
      FAPEv2Tags(std::make_unique<TAPEv2Tags>()) {}

TAuTaggedFileOut::~TAuTaggedFileOut() {
    ShutDownBackgroundRuns();
    // Left to the compiler, the members would go in reverse order of declaration, APEv2 first.
    FId3v1Tags.reset();
    FId3v2Tags.reset();
    FAPEv2Tags.reset();
}
