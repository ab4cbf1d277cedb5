/*
 * Finds the published properties of an object at run time, starting at the table of its actual
 * class and following parent pointers to the root. PropertyTableOf picks the starting table,
 * GetPropList flattens the chain, and FindPropInfo searches the result. The entries handed out are
 * pointers into the tables, so they are valid only as long as those tables live.
 */
#include "runtime/PublishedProperties.h"

#include "runtime/StringList.h"

namespace {

std::vector<TPropInfo> ComponentPropertyList() {
    TPropInfo name{"Name", TTypeKind::tkLString};
    name.GetStr = [](const TPersistent& o) { return static_cast<const TComponent&>(o).Name(); };
    name.SetStr = [](TPersistent& o, const std::string& v) {
        static_cast<TComponent&>(o).SetName(v);
    };
    // Tag is a pointer-sized integer that is published as a 32-bit one.
    TPropInfo tag{"Tag", TTypeKind::tkInteger};
    // Reading keeps the low 32 bits, so a 64-bit Tag of 4294967297 reads as 1.
    tag.GetOrd = [](const TPersistent& o) {
        return static_cast<std::int32_t>(static_cast<const TComponent&>(o).Tag);
    };
    tag.SetOrd = [](TPersistent& o, std::int32_t v) { static_cast<TComponent&>(o).Tag = v; };
    return {std::move(name), std::move(tag)};
}

}  // namespace

TPropertyTable::TPropertyTable(std::string className, const TPropertyTable* parent,
                               std::vector<TPropInfo> properties)
    : className_(std::move(className)), parent_(parent), properties_(std::move(properties)) {}

bool TPropertyTable::InheritsFrom(const TPropertyTable& other) const {
    // Tables are compared by address, not by class name, so a class must keep returning the same
    // table instance.
    for (const TPropertyTable* table = this; table; table = table->parent_) {
        if (table == &other)
            return true;
    }
    return false;
}

const TPropertyTable& ComponentProperties() {
    static const TPropertyTable table("TComponent", nullptr, ComponentPropertyList());
    return table;
}

const TPropertyTable* PropertyTableOf(const TPersistent& object) {
    // Asked first, because a publishing component is also a TComponent and would otherwise show
    // only Name and Tag.
    if (const auto* published = dynamic_cast<const TPublished*>(&object))
        return &published->ClassProperties();
    if (dynamic_cast<const TComponent*>(&object))
        return &ComponentProperties();
    return nullptr;
}

std::vector<const TPropInfo*> GetPropList(const TPersistent& object) {
    std::vector<const TPropertyTable*> chain;
    for (const TPropertyTable* table = PropertyTableOf(object); table; table = table->Parent())
        chain.push_back(table);
    std::vector<const TPropInfo*> list;
    for (auto table = chain.rbegin(); table != chain.rend(); ++table) {
        for (const auto& info : (*table)->Properties()) list.push_back(&info);
    }
    return list;
}

const TPropInfo* FindPropInfo(const TPersistent& object, std::string_view name) {
    // The list runs from the root down, so for a duplicate name the entry nearest the root wins.
    for (const TPropInfo* info : GetPropList(object)) {
        if (SameText(info->Name, name))
            return info;
    }
    return nullptr;
}
