#include "runtime/Classes.h"

#include <algorithm>
#include <typeinfo>

#if defined(__GNUG__)
#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#endif

#include "runtime/Exception.h"

namespace {

// The class name without any enclosing scope, as messages show it. A template
// name is left whole: a "::" in its arguments is no scope of the class.
std::string UnqualifiedName(std::string name) {
    const auto scope = name.rfind("::");
    if (name.find('<') == std::string::npos && scope != std::string::npos)
        name.erase(0, scope + 2);
    return name;
}

std::string DemangledName(const std::type_info& type) {
#if defined(__GNUG__)
    int status = 0;
    const std::unique_ptr<char, void (*)(void*)> name(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
    if (status == 0 && name)
        return UnqualifiedName(name.get());
#endif
    return UnqualifiedName(type.name());
}

}  // namespace

TPersistent::~TPersistent() = default;

void TPersistent::Assign(const TPersistent* source) {
    if (source == nullptr)
        AssignError(nullptr);
    source->AssignTo(this);
}

std::string TPersistent::ClassName() const {
    return DemangledName(typeid(*this));
}

void TPersistent::AssignTo(TPersistent* dest) const {
    dest->AssignError(this);
}

void TPersistent::AssignError(const TPersistent* source) const {
    const std::string sourceName = source ? source->ClassName() : std::string("nil");
    throw EConvertError("Cannot assign a " + sourceName + " to a " + ClassName());
}

TComponent::TComponent(TComponent* owner) {
    if (owner)
        owner->InsertComponent(this);
}

TComponent::~TComponent() {
    state_.Include(csDestroying);
    DestroyComponents();
    if (owner_)
        owner_->RemoveComponent(this);
}

TComponent* TComponent::Components(int index) const {
    if (index < 0 || index >= ComponentCount())
        return nullptr;
    return components_[static_cast<size_t>(index)];
}

void TComponent::SetName(const std::string& name) {
    name_ = name;
}

void TComponent::SetDesigning(bool designing) {
    if (designing) {
        state_.Include(csDesigning);
    } else {
        state_.Exclude(csDesigning);
    }
}

void TComponent::Loaded() {
    state_.Exclude(csLoading);
}

void TComponent::InsertComponent(TComponent* component) {
    if (component == nullptr || component->owner_ == this)
        return;
    if (component->owner_)
        component->owner_->RemoveComponent(component);
    components_.push_back(component);
    component->owner_ = this;
    Notification(component, TOperation::opInsert);
}

void TComponent::RemoveComponent(TComponent* component) {
    const auto found = std::find(components_.begin(), components_.end(), component);
    if (found == components_.end())
        return;
    // Out of the list first, so the component itself is not told of its own removal.
    components_.erase(found);
    component->owner_ = nullptr;
    Notification(component, TOperation::opRemove);
}

void TComponent::Notification(TComponent* component, TOperation operation) {
    // A copy: a notified component may destroy or move components of ours.
    const std::vector<TComponent*> notified = components_;
    for (TComponent* each : notified) {
        if (std::find(components_.begin(), components_.end(), each) != components_.end()) {
            each->Notification(component, operation);
        }
    }
}

void TComponent::DestroyComponents() {
    while (!components_.empty()) {
        TComponent* last = components_.back();
        // Its destructor leaves our list through RemoveComponent and the
        // others hear of it; delete is the owner's right here.
        delete last;
    }
}
