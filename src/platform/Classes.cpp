/*
 * Assign hands the target to the source's AssignTo, which throws unless a subclass overrides it.
 */
#include "platform/Classes.h"

#include <typeinfo>

#include "platform/Exception.h"

TPersistent::~TPersistent() = default;

void TPersistent::Assign(const TPersistent* source) {
    if (source == nullptr)
        throw EConvertError("Cannot assign a nil to a " + ClassName());
    source->AssignTo(this);
}

std::string TPersistent::ClassName() const {
    // The dynamic type's name, in the compiler's own spelling.
    return typeid(*this).name();
}

void TPersistent::AssignTo(TPersistent* dest) const {
    throw EConvertError("Cannot assign a " + ClassName() + " to a " + dest->ClassName());
}
