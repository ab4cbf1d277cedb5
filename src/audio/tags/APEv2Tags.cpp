// The items of an APEv2 tag under their item keys. The kind has no file form
// of its own: HasTag, ReadFromFile and WriteToFile are the container's.
#include "audio/tags/AuTags.h"

namespace {

// The item keys in the order the constructor adds them.
constexpr std::array<std::string_view, 25> kItemKeys{
    "Artist",       "Composer",        "Album",    "Debut album", "Publisher",
    "Conductor",    "Copyright",       "ISBN",     "ISRC",        "EAN/UPC",
    "LC",           "Catalog",         "Language", "Genre",       "Year",
    "Record Date",  "Record Location", "File",     "Related",     "Abstract",
    "Bibliography", "Track",           "Title",    "Subtitle",    "Comment"};

}  // namespace

// Creates an entry for each item key, without a value yet. The setters depend on this, because
// SetValue ignores a key that was never added. The order of kItemKeys does not survive: AddKey
// files every key into its sorted place.
TAPEv2Tags::TAPEv2Tags() {
    for (const std::string_view key : kItemKeys) AddKey(std::string(key), TVariant::Null());
}

// Maps published property names to the accessors. Several names differ from the item key behind
// them: DebutAlbum is "Debut album", BarCode is "EAN/UPC", LabelCode is "LC" and File_ is "File".
// Renaming a property therefore leaves the item key alone, and the reverse. The helper,
// PublishedWideString or PublishedString, has to fit the string type of the getter and setter.
const TPropertyTable& TAPEv2Tags::ClassProperties() const {
    using T = TAPEv2Tags;
    // Built on the first call and shared by all objects of the class.
    static const TPropertyTable table(
        "TAPEv2Tags", nullptr,
        {PublishedWideString("Artist", &T::Artist, &T::SetArtist),
         PublishedWideString("Composer", &T::Composer, &T::SetComposer),
         PublishedWideString("Album", &T::Album, &T::SetAlbum),
         PublishedWideString("DebutAlbum", &T::DebutAlbum, &T::SetDebutAlbum),
         PublishedWideString("Publisher", &T::Publisher, &T::SetPublisher),
         PublishedWideString("Conductor", &T::Conductor, &T::SetConductor),
         PublishedWideString("Copyright", &T::Copyright, &T::SetCopyright),
         PublishedString("ISBN", &T::ISBN, &T::SetISBN),
         PublishedString("ISRC", &T::ISRC, &T::SetISRC),
         PublishedString("BarCode", &T::BarCode, &T::SetBarCode),
         PublishedString("LabelCode", &T::LabelCode, &T::SetLabelCode),
         PublishedString("Catalog", &T::Catalog, &T::SetCatalog),
         PublishedWideString("Language", &T::Language, &T::SetLanguage),
         PublishedWideString("Genre", &T::Genre, &T::SetGenre),
         PublishedString("Year", &T::Year, &T::SetYear),
         PublishedString("RecordDate", &T::RecordDate, &T::SetRecordDate),
         PublishedWideString("RecordLocation", &T::RecordLocation, &T::SetRecordLocation),
         PublishedWideString("File_", &T::File_, &T::SetFile_),
         PublishedWideString("Related", &T::Related, &T::SetRelated),
         PublishedWideString("Abstract", &T::Abstract, &T::SetAbstract),
         PublishedWideString("Bibliography", &T::Bibliography, &T::SetBibliography),
         PublishedString("Track", &T::Track, &T::SetTrack),
         PublishedWideString("Title", &T::Title, &T::SetTitle),
         PublishedWideString("SubTitle", &T::SubTitle, &T::SetSubTitle),
         PublishedWideString("Comment", &T::Comment, &T::SetComment)});
    return table;
}

// Wide-string items read as wide text and store wide strings; byte-string
// items read as system code page text and store byte strings.

std::u16string TAPEv2Tags::Artist() const {
    // The literal here and in the setter must name a key of kItemKeys, apart from the case of
    // ASCII letters. A misspelt key raises no error: the getter would return an empty string and
    // the setter would do nothing.
    return GetAsWideString("Artist");
}
void TAPEv2Tags::SetArtist(const std::u16string& value) {
    // SetValue compares first, so storing the value already held does not mark the tag as changed.
    SetValue("Artist", value);
}
std::u16string TAPEv2Tags::Composer() const {
    return GetAsWideString("Composer");
}
void TAPEv2Tags::SetComposer(const std::u16string& value) {
    SetValue("Composer", value);
}
std::u16string TAPEv2Tags::Album() const {
    return GetAsWideString("Album");
}
void TAPEv2Tags::SetAlbum(const std::u16string& value) {
    SetValue("Album", value);
}
std::u16string TAPEv2Tags::DebutAlbum() const {
    // The space belongs to the key. The lookup folds case but not spaces, so "DebutAlbum" would
    // not be found.
    return GetAsWideString("Debut album");
}
void TAPEv2Tags::SetDebutAlbum(const std::u16string& value) {
    SetValue("Debut album", value);
}
std::u16string TAPEv2Tags::Publisher() const {
    return GetAsWideString("Publisher");
}
void TAPEv2Tags::SetPublisher(const std::u16string& value) {
    SetValue("Publisher", value);
}
std::u16string TAPEv2Tags::Conductor() const {
    return GetAsWideString("Conductor");
}
void TAPEv2Tags::SetConductor(const std::u16string& value) {
    SetValue("Conductor", value);
}
std::u16string TAPEv2Tags::Copyright() const {
    return GetAsWideString("Copyright");
}
void TAPEv2Tags::SetCopyright(const std::u16string& value) {
    SetValue("Copyright", value);
}
std::string TAPEv2Tags::ISBN() const {
    // The first of the byte-string items. The others are ISRC, BarCode, LabelCode, Catalog, Year,
    // RecordDate and Track; a change of type has to be made in the getter, the setter, the
    // property table and the class declaration together.
    return GetAsString("ISBN");
}
void TAPEv2Tags::SetISBN(const std::string& value) {
    SetValue("ISBN", value);
}
std::string TAPEv2Tags::ISRC() const {
    return GetAsString("ISRC");
}
void TAPEv2Tags::SetISRC(const std::string& value) {
    SetValue("ISRC", value);
}
std::string TAPEv2Tags::BarCode() const {
    // Code that goes through GetValue or SetValue must use this key, not the property name.
    return GetAsString("EAN/UPC");
}
void TAPEv2Tags::SetBarCode(const std::string& value) {
    SetValue("EAN/UPC", value);
}
std::string TAPEv2Tags::LabelCode() const {
    // As with BarCode, the property name is not a key.
    return GetAsString("LC");
}
void TAPEv2Tags::SetLabelCode(const std::string& value) {
    SetValue("LC", value);
}
std::string TAPEv2Tags::Catalog() const {
    return GetAsString("Catalog");
}
void TAPEv2Tags::SetCatalog(const std::string& value) {
    SetValue("Catalog", value);
}
std::u16string TAPEv2Tags::Language() const {
    return GetAsWideString("Language");
}
void TAPEv2Tags::SetLanguage(const std::u16string& value) {
    SetValue("Language", value);
}
std::u16string TAPEv2Tags::Genre() const {
    return GetAsWideString("Genre");
}
void TAPEv2Tags::SetGenre(const std::u16string& value) {
    SetValue("Genre", value);
}
std::string TAPEv2Tags::Year() const {
    // Kept as text and not checked to be a number; GetAsInteger of the base class converts the
    // same entry when a number is wanted.
    return GetAsString("Year");
}
void TAPEv2Tags::SetYear(const std::string& value) {
    SetValue("Year", value);
}
std::string TAPEv2Tags::RecordDate() const {
    // An item of its own: setting it leaves Year as it is, and the reverse.
    return GetAsString("Record Date");
}
void TAPEv2Tags::SetRecordDate(const std::string& value) {
    SetValue("Record Date", value);
}
std::u16string TAPEv2Tags::RecordLocation() const {
    return GetAsWideString("Record Location");
}
void TAPEv2Tags::SetRecordLocation(const std::u16string& value) {
    SetValue("Record Location", value);
}
std::u16string TAPEv2Tags::File_() const {
    // The underscore belongs to the C++ and property name only; the key has none.
    return GetAsWideString("File");
}
void TAPEv2Tags::SetFile_(const std::u16string& value) {
    SetValue("File", value);
}
std::u16string TAPEv2Tags::Related() const {
    return GetAsWideString("Related");
}
void TAPEv2Tags::SetRelated(const std::u16string& value) {
    SetValue("Related", value);
}
std::u16string TAPEv2Tags::Abstract() const {
    return GetAsWideString("Abstract");
}
void TAPEv2Tags::SetAbstract(const std::u16string& value) {
    SetValue("Abstract", value);
}
std::u16string TAPEv2Tags::Bibliography() const {
    return GetAsWideString("Bibliography");
}
void TAPEv2Tags::SetBibliography(const std::u16string& value) {
    SetValue("Bibliography", value);
}
std::string TAPEv2Tags::Track() const {
    // Text, so a form such as "3/12" is stored as it is given, without being split or checked.
    return GetAsString("Track");
}
void TAPEv2Tags::SetTrack(const std::string& value) {
    SetValue("Track", value);
}
std::u16string TAPEv2Tags::Title() const {
    return GetAsWideString("Title");
}
void TAPEv2Tags::SetTitle(const std::u16string& value) {
    SetValue("Title", value);
}
std::u16string TAPEv2Tags::SubTitle() const {
    // Key and property name differ only in the case of one letter, so either spelling finds the
    // entry; KeyAt reports the spelling the constructor added.
    return GetAsWideString("Subtitle");
}
void TAPEv2Tags::SetSubTitle(const std::u16string& value) {
    SetValue("Subtitle", value);
}
std::u16string TAPEv2Tags::Comment() const {
    return GetAsWideString("Comment");
}
void TAPEv2Tags::SetComment(const std::u16string& value) {
    // As with the other setters, empty text replaces the value but does not remove the key.
    SetValue("Comment", value);
}
