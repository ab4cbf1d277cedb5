/*
 * Checks the base settings class, which saves, loads and copies the published properties of its
 * descendants through their property tables. A test class publishes one property of each kind, and
 * the fixture gives it a temporary store and sample values. The tests then compare the raw
 * contents of the store file with the object, in both directions. A registry key has to be set
 * before loading or saving has an effect, and most tests switch AutoLoad off so that a destructor
 * does not write to the store behind their back.
 */
#include "settings/uBaseSettings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "helpers/TestSupport.h"
#include "settings/PropertyReflection.h"
#include "store/Registry.h"

namespace {

// A settings class with one property of every kind the store treats apart.
class TTestSettings : public TBaseSettings {
  public:
    explicit TTestSettings(TComponent* owner = nullptr) : TBaseSettings(owner) {}
    // The save is called from this destructor because it still sees the whole object. Once the
    // body ends, the members below are destroyed, and in the base destructor ClassProperties()
    // would no longer reach this class's table.
    ~TTestSettings() override { SaveOnDestroy(); }

    std::int32_t IntValue() const { return int_; }
    void SetIntValue(std::int32_t v) { int_ = v; }
    bool BoolValue() const { return bool_; }
    void SetBoolValue(bool v) { bool_ = v; }
    const std::string& StrValue() const { return str_; }
    void SetStrValue(const std::string& v) { str_ = v; }
    double FloatValue() const { return float_; }
    void SetFloatValue(double v) { float_ = v; }
    std::int64_t BigValue() const { return big_; }
    void SetBigValue(std::int64_t v) { big_ = v; }
    // The set is held as a bit mask, so 0b101 means that elements 0 and 2 are in it.
    std::int32_t SetValue() const { return set_; }
    void SetSetValue(std::int32_t v) { set_ = v; }
    const TNotifyEvent& OnChange() const { return onChange_; }
    void SetOnChange(const TNotifyEvent& v) { onChange_ = v; }
    // There is no setter: the object belongs to this class and is never replaced, so loading and
    // assigning change its contents.
    TStringList* Lines() const { return lines_.get(); }
    const std::u16string& WideValue() const { return wide_; }
    void SetWideValue(const std::u16string& v) { wide_ = v; }

    // The table is built on the first call and shared by all objects. It links to the base class's
    // table, whose properties come before these. The order of the entries counts: it is the order
    // of the property indexes, and a load that fails has already set the properties listed before
    // the failing one.
    static const TPropertyTable& TestProperties() {
        using T = TTestSettings;
        static const TPropertyTable table(
            "TTestSettings", &BaseSettingsProperties(),
            {PublishedOrdinal("IntValue", TTypeKind::tkInteger, &T::IntValue, &T::SetIntValue),
             PublishedOrdinal("BoolValue", TTypeKind::tkEnumeration, &T::BoolValue,
                              &T::SetBoolValue),
             PublishedString("StrValue", &T::StrValue, &T::SetStrValue),
             PublishedFloat("FloatValue", &T::FloatValue, &T::SetFloatValue),
             PublishedInt64("BigValue", &T::BigValue, &T::SetBigValue),
             PublishedOrdinal("SetValue", TTypeKind::tkSet, &T::SetValue, &T::SetSetValue),
             PublishedMethod("OnChange", &T::OnChange, &T::SetOnChange),
             PublishedObject("Lines", &T::Lines),
             PublishedWideString("WideValue", &T::WideValue, &T::SetWideValue),
             PublishedUntyped("VariantValue", TTypeKind::tkVariant)});
        return table;
    }
    // Being virtual, this also serves a derived class that publishes nothing: TDerivedTestSettings
    // has the same fourteen properties.
    const TPropertyTable& ClassProperties() const override { return TestProperties(); }

  private:
    std::int32_t int_ = 0;
    bool bool_ = false;
    std::string str_;
    double float_ = 0;
    std::int64_t big_ = 0;
    std::int32_t set_ = 0;
    TNotifyEvent onChange_;
    std::unique_ptr<TStringList> lines_ = std::make_unique<TStringList>();
    std::u16string wide_;
};

// A class that publishes nothing of its own, derived from the test class.
class TDerivedTestSettings : public TTestSettings {};

constexpr const char* kKey = "Software\\Tamrak\\Test";

class BaseSettingsTest : public ::testing::Test {
  protected:
    std::string StoreFile() const { return dir_.File("cfg/tamrak-rondel/user.reg"); }
    // The store's value of that name in the test key, if any.
    std::optional<TRegValue> Stored(const std::string& name) const {
        // The file is parsed anew on each call, so the answer is what was really written and not
        // what some object still holds in memory.
        const TRegHive hive = TRegistryStore(StoreFile()).Read();
        const TRegKey* key = hive.FindKey(kKey);
        const TRegValue* value = key ? key->FindValue(name) : nullptr;
        // The value is copied out because the pointer leads into the local hive. A missing key and
        // a missing value both give nullopt.
        return value ? std::optional<TRegValue>(*value) : std::nullopt;
    }
    // Gives the properties that can be set values different from their defaults, so that one which
    // is skipped or lost shows up in a comparison.
    void Fill(TTestSettings& s) {
        s.SetRegistryKey(kKey);
        s.SetAutoLoad(false);  // no save from the destructor unless a test asks for it
        s.SetIntValue(-7);
        s.SetBoolValue(true);
        // The letter "e" is written as \x65 because a plain "e" after \x9F would be read as one
        // more hex digit.
        s.SetStrValue("Gr\xC3\xBC\xC3\x9F\x65 \"x\"");
        s.SetFloatValue(3.25);
        s.SetBigValue(5'000'000'000);
        s.SetSetValue(0b101);
        // The event refers to the fixture, so a copy of it in another object still raises the same
        // counter.
        s.SetOnChange([this](TComponent*) { ++events_; });
        s.Lines()->SetText("a\r\nb");
        s.SetWideValue(u"\u00e4\u20ac");
        s.Tag = 42;
        s.SetName("First");
    }

    // The folder comes before the guard that uses its path, and is destroyed after it.
    TempDir dir_;
    ScopedEnv config_{"XDG_CONFIG_HOME", dir_.File("cfg")};
    // A fixed locale keeps the results from depending on the settings of the machine.
    ScopedEnv locale_{"LC_ALL", "C"};
    int events_ = 0;
};

// Builds the four little-endian bytes of a REG_DWORD. For -7, which is FFFFFFF9 as an unsigned
// number, they are F9 FF FF FF; for 1 they are 01 00 00 00.
std::string Dword(std::uint32_t v) {
    return std::string{static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
                       static_cast<char>((v >> 16) & 0xFF), static_cast<char>(v >> 24)};
}

TEST_F(BaseSettingsTest, PropertyListIsBaseFirstThenDeclarationOrder) {
    TTestSettings s;
    ASSERT_EQ(GetPropertyCount(s), 14);
    const char* expected[] = {"Name",      "Tag",      "AutoLoad",   "RegistryKey", "IntValue",
                              "BoolValue", "StrValue", "FloatValue", "BigValue",    "SetValue",
                              "OnChange",  "Lines",    "WideValue",  "VariantValue"};
    for (int i = 0; i < 14; ++i) EXPECT_EQ(GetPropertyName(s, i), expected[i]);
    // Valid indexes run from 0 to 13, so 14 is the first one past the end.
    EXPECT_THROW(GetPropertyName(s, 14), Exception);
    EXPECT_EQ(GetPropertyCount(TDerivedTestSettings()), 14);
    TComponent plain(nullptr);
    // A plain component publishes only Name and Tag; AutoLoad and RegistryKey come with
    // TBaseSettings.
    EXPECT_EQ(GetPropertyCount(plain), 2);
    EXPECT_EQ(GetPropertyCount(TStringList()), 0);
}

TEST_F(BaseSettingsTest, SaveStoresEachKindAsItsTableSays) {
    TTestSettings s;
    Fill(s);
    s.SaveSettings();
    struct Row {
        const char* name;
        std::optional<TRegValue> expected;
    };
    // Integers and booleans become four-byte numbers, while floats and 64-bit integers are stored
    // as text. The string list becomes bytes in which its last line also ends in CRLF, although
    // the text was set without one. A nullopt row means that the property must not be stored at
    // all.
    const Row rows[] = {
        {"IntValue", TRegValue{"IntValue", kRegDword, Dword(static_cast<std::uint32_t>(-7))}},
        {"BoolValue", TRegValue{"BoolValue", kRegDword, Dword(1)}},
        {"StrValue", TRegValue{"StrValue", kRegSz, "Gr\xC3\xBC\xC3\x9F\x65 \"x\""}},
        {"FloatValue", TRegValue{"FloatValue", kRegSz, "3.25"}},
        {"BigValue", TRegValue{"BigValue", kRegSz, "5000000000"}},
        {"Lines", TRegValue{"Lines", kRegBinary, "a\r\nb\r\n"}},
        {"WideValue", TRegValue{"WideValue", kRegSz, "\xC3\xA4\xE2\x82\xAC"}},
        {"SetValue", std::nullopt},
        {"OnChange", std::nullopt},
        {"VariantValue", std::nullopt},
        {"Name", std::nullopt},
        {"Tag", std::nullopt},
        {"AutoLoad", std::nullopt},
        {"RegistryKey", std::nullopt},
    };
    for (const auto& row : rows) EXPECT_EQ(Stored(row.name), row.expected) << row.name;
    const TRegHive hive = TRegistryStore(StoreFile()).Read();
    // Seven rows above expect a value. The count also rules out a value that no row mentions.
    EXPECT_EQ(hive.FindKey(kKey)->Values.size(), 7u);
}

TEST_F(BaseSettingsTest, LoadGivesBackWhatWasSaved) {
    TTestSettings saved;
    Fill(saved);
    saved.SaveSettings();

    TTestSettings s;
    s.SetRegistryKey(kKey);
    s.SetAutoLoad(false);
    // The set and the lines start with values other than the saved ones: the set has to keep its
    // own, and "old" has to be replaced, not added to.
    s.SetSetValue(0b010);
    s.Lines()->SetText("old");
    s.LoadSettings();
    EXPECT_EQ(s.IntValue(), -7);
    EXPECT_TRUE(s.BoolValue());
    EXPECT_EQ(s.StrValue(), saved.StrValue());
    EXPECT_EQ(s.FloatValue(), 3.25);
    EXPECT_EQ(s.BigValue(), 5'000'000'000);  // beyond 32 bits
    EXPECT_EQ(s.Lines()->Lines(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(s.WideValue(), u"\u00e4\u20ac");
    EXPECT_EQ(s.SetValue(), 0b010);  // sets are never read
    EXPECT_FALSE(s.OnChange());      // nor are events
    EXPECT_EQ(s.Tag, 0);
    EXPECT_EQ(s.Name(), "");
}

TEST_F(BaseSettingsTest, MissingValuesKeepTheCurrentOnesAndUnknownValuesAreIgnored) {
    {
        TRegistry registry;
        ASSERT_TRUE(registry.OpenKey(kKey, true));
        registry.WriteInteger("IntValue", 9);
        // No property has this name, and the load has to pass over it without an error.
        registry.WriteString("NoSuchProperty", "x");
    }
    TTestSettings s;
    s.SetRegistryKey(kKey);
    s.SetAutoLoad(false);
    s.SetStrValue("kept");
    s.LoadSettings();
    EXPECT_EQ(s.IntValue(), 9);
    EXPECT_EQ(s.StrValue(), "kept");
}

TEST_F(BaseSettingsTest, EmptyKeyNeverTouchesTheStoreAndAMissingKeyIsCreatedEmpty) {
    TTestSettings s;
    s.SetAutoLoad(false);
    s.LoadSettings();
    s.SaveSettings();
    // With an empty key neither call may even create the file.
    EXPECT_FALSE(std::filesystem::exists(StoreFile()));
    s.SetRegistryKey(kKey);
    // It is the load, not a save, that creates the missing key, and it writes no values into it.
    s.LoadSettings();
    const TRegHive hive = TRegistryStore(StoreFile()).Read();
    ASSERT_NE(hive.FindKey(kKey), nullptr);
    EXPECT_TRUE(hive.FindKey(kKey)->Values.empty());
}

TEST_F(BaseSettingsTest, AKeyThatCannotBeCreatedLoadsNothingAndFailsTheFirstWrite) {
    // A regular file takes the place of the config folder, so no folder or store can be created
    // below it.
    WriteFileText(dir_.File("cfg"), "a file where the config folder should be");
    TTestSettings s;
    s.SetRegistryKey(kKey);
    s.SetAutoLoad(false);
    s.SetIntValue(4);
    // The load reports nothing and leaves the 4 in place, whereas the save below throws.
    s.LoadSettings();
    EXPECT_EQ(s.IntValue(), 4);
    try {
        s.SaveSettings();
        ADD_FAILURE() << "saved";
    } catch (const ERegistryException& error) {
        // IntValue is named because it is the first property in the list that gets stored; the
        // four base ones before it are not.
        EXPECT_EQ(std::string(error.what()), "Failed to set data for 'IntValue'");
    }
}

TEST_F(BaseSettingsTest, ValuesOfTheWrongTypeStopTheLoad) {
    struct Row {
        const char* name;
        std::uint32_t type;
        std::string data;
        std::string message;
    };
    const Row rows[] = {
        {"IntValue", kRegSz, "5", "Invalid data type for 'IntValue'"},
        {"StrValue", kRegDword, Dword(5), "Invalid data type for 'StrValue'"},
        {"Lines", kRegSz, "a", "Invalid data type for 'Lines'"},
        {"FloatValue", kRegSz, "abc", "'abc' is not a valid floating point value"},
        {"BigValue", kRegSz, "12x", "'12x' is not a valid integer value"},
    };
    for (const auto& row : rows) {
        // Every round empties the hive first, so the store holds just BoolValue and the one bad
        // value. BoolValue is false in a new object and 1 in the store, which makes it a marker
        // for how far the load came.
        TRegistryStore(StoreFile()).Update([&](TRegHive& hive) {
            hive.Keys.clear();
            hive.ListKey(kKey).Values = {{"BoolValue", kRegDword, Dword(1)},
                                         {row.name, row.type, row.data}};
        });
        TTestSettings s;
        s.SetRegistryKey(kKey);
        s.SetAutoLoad(false);
        try {
            s.LoadSettings();
            ADD_FAILURE() << row.name << ": loaded";
        } catch (const Exception& error) {
            EXPECT_EQ(std::string(error.what()), row.message);
        }
        // BoolValue comes after IntValue and before the others in the list:
        // what comes before the failing property is loaded, what follows is not.
        EXPECT_EQ(s.BoolValue(), std::string(row.name) != "IntValue") << row.name;
    }
}

TEST_F(BaseSettingsTest, AssignCopiesBetweenObjectsOfTheSameClass) {
    TTestSettings source;
    Fill(source);
    source.SetAutoLoad(true);
    TTestSettings destination;
    destination.SetAutoLoad(false);
    // The name is the exception among the copied base properties: Tag, AutoLoad and RegistryKey
    // are taken over, but "Second" has to stay.
    destination.SetName("Second");
    destination.Assign(&source);
    destination.SetAutoLoad(false);  // copied from the source; keep the destructor quiet
    source.SetAutoLoad(false);
    EXPECT_EQ(destination.RegistryKey(), kKey);
    EXPECT_EQ(destination.Tag, 42);
    EXPECT_EQ(destination.Name(), "Second");
    EXPECT_EQ(destination.IntValue(), -7);
    EXPECT_TRUE(destination.BoolValue());
    EXPECT_EQ(destination.StrValue(), source.StrValue());
    EXPECT_EQ(destination.FloatValue(), 3.25);
    EXPECT_EQ(destination.SetValue(), 0b101);
    // The event is called next, so the test stops here if it was not copied.
    ASSERT_TRUE(destination.OnChange());
    destination.OnChange()(&destination);
    EXPECT_EQ(events_, 1);
    EXPECT_EQ(destination.Lines()->Lines(), source.Lines()->Lines());
    // The lines are copied into the destination's own list. Each object owns its list through a
    // unique_ptr, so a shared pointer value would be deleted twice.
    EXPECT_NE(destination.Lines(), source.Lines());
    EXPECT_EQ(destination.BigValue(), 0);     // 64-bit integers are not copied
    EXPECT_EQ(destination.WideValue(), u"");  // nor are wide strings

    TDerivedTestSettings derived;
    derived.SetAutoLoad(false);
    derived.SetIntValue(3);
    // A derived object has all the properties of the destination's class, so it is accepted as a
    // source.
    destination.Assign(&derived);  // a source of a derived class
    EXPECT_EQ(destination.IntValue(), 3);
}

TEST_F(BaseSettingsTest, AssignFromAnUnrelatedClassFails) {
    TTestSettings destination;
    destination.SetAutoLoad(false);
    TStringList list;
    TBaseSettings base(nullptr);
    base.SetAutoLoad(false);
    // The second source shows that a common base is not enough: a plain TBaseSettings lacks the
    // properties that TTestSettings adds, and is refused like a foreign class.
    const std::pair<const TPersistent*, std::string> sources[] = {
        {&list, "Cannot assign a TStringList to a TTestSettings"},
        {&base, "Cannot assign a TBaseSettings to a TTestSettings"},
    };
    for (const auto& [source, message] : sources) {
        try {
            destination.Assign(source);
            ADD_FAILURE() << message;
        } catch (const EConvertError& error) {
            EXPECT_EQ(std::string(error.what()), message);
        }
    }
}

TEST_F(BaseSettingsTest, DestructorSavesOnlyWithAutoLoadAndNotWhileDesigning) {
    struct Row {
        bool autoLoad;
        bool designing;
        bool saved;
    };
    for (const Row row :
         {Row{true, false, true}, Row{false, false, false}, Row{true, true, false}}) {
        // Removing the folder keeps the value saved in the first round from being mistaken for a
        // save in a later one.
        std::filesystem::remove_all(dir_.File("cfg"));
        {
            // Leaving this scope runs the destructor, which is the step under test; SaveSettings
            // is never called.
            TTestSettings s;
            s.SetRegistryKey(kKey);
            s.SetIntValue(11);
            s.SetAutoLoad(row.autoLoad);
            // The designing state wins over AutoLoad, as the third row shows.
            s.SetDesigning(row.designing);
        }
        EXPECT_EQ(Stored("IntValue").has_value(), row.saved) << row.autoLoad << row.designing;
    }
}

TEST_F(BaseSettingsTest, DestroyingTheOwnerSavesItsSettings) {
    {
        TComponent owner(nullptr);
        // The owner deletes the object, so the test must not. AutoLoad is left at its default,
        // which is on, and the save therefore happens.
        auto* s = new TTestSettings(&owner);  // owned: destroyed with the owner
        s->SetRegistryKey(kKey);
        s->SetIntValue(12);
    }
    EXPECT_EQ(Stored("IntValue"), (TRegValue{"IntValue", kRegDword, Dword(12)}));
}

TEST_F(BaseSettingsTest, LoadedLoadsWithAutoLoad) {
    {
        TRegistry registry;
        ASSERT_TRUE(registry.OpenKey(kKey, true));
        registry.WriteInteger("IntValue", 13);
    }
    TTestSettings s;
    s.SetRegistryKey(kKey);
    // This pair plays the part of a form being loaded: Loaded() has to read the settings and also
    // leave the loading state.
    s.BeginLoading();
    s.Loaded();
    EXPECT_EQ(s.IntValue(), 13);
    EXPECT_FALSE(s.ComponentState().Contains(csLoading));
    // With AutoLoad still on, the destructor would save the settings once more.
    s.SetAutoLoad(false);
}

}  // namespace
