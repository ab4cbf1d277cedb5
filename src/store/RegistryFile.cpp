#include "store/RegistryFile.h"

#include <array>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "os/CodePage.h"
#include "runtime/NumberText.h"
#include "runtime/StringList.h"

namespace {

constexpr std::string_view kHeader = "Windows Registry Editor Version 5.00";
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr size_t kHexLineWidth = 76;  // where a byte list goes on to the next line

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

bool StartsWithFolded(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && SameRegName(text.substr(0, prefix.size()), prefix);
}

// 1 to 8 hex digits as a 32-bit number; nullopt for anything else.
std::optional<std::uint32_t> ParseHex32(std::string_view digits) {
    if (digits.empty() || digits.size() > 8)
        return std::nullopt;
    std::uint32_t value = 0;
    for (const char c : digits) {
        const int digit = HexDigitValue(c);
        if (digit < 0)
            return std::nullopt;
        value = (value << 4) | static_cast<std::uint32_t>(digit);
    }
    return value;
}

// True when the text is valid UTF-8 without CR, LF or NUL, so that it can
// stand between quotes on one line of the file.
bool IsQuotableText(std::string_view text) {
    bool ascii = true;
    for (const char c : text) {
        if (c == '\r' || c == '\n' || c == '\0')
            return false;
        ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    }
    // Plain ASCII, nearly every stored text, is valid UTF-8 as it stands.
    if (ascii)
        return true;
    // The code-page conversion turns every byte that is not part of valid
    // UTF-8 into a lone low surrogate; valid UTF-8 never yields one.
    const std::u16string wide = SystemToWide(text);
    for (size_t i = 0; i < wide.size(); ++i) {
        const char16_t unit = wide[i];
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (i + 1 >= wide.size() || wide[i + 1] < 0xDC00 || wide[i + 1] > 0xDFFF)
                return false;
            ++i;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            return false;
        }
    }
    return true;
}

std::string Utf16LeBytes(std::u16string_view wide) {
    std::string bytes;
    bytes.reserve(wide.size() * 2);
    for (const char16_t unit : wide) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    return bytes;
}

// The lines of the text with their numbers; a CR before the LF is dropped.
class TLineReader {
  public:
    explicit TLineReader(std::string_view text) : rest_(text) {}

    bool AtEnd() const { return rest_.empty(); }
    int LineNumber() const { return lineNumber_; }

    std::string_view Next() {
        const size_t end = rest_.find('\n');
        std::string_view line = rest_.substr(0, end);
        rest_.remove_prefix(end == std::string_view::npos ? rest_.size() : end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        ++lineNumber_;
        return line;
    }

  private:
    std::string_view rest_;
    int lineNumber_ = 0;
};

class TRegFileParser {
  public:
    TRegFileParser(std::string_view text, std::string_view fileName)
        : lines_(text), fileName_(fileName) {
        if (text.substr(0, kUtf8Bom.size()) == kUtf8Bom)
            lines_ = TLineReader(text.substr(3));
    }

    TRegHive Parse() {
        bool headerSeen = false;
        while (!lines_.AtEnd()) {
            const std::string_view line = TrimBlanks(lines_.Next());
            entryLine_ = lines_.LineNumber();
            if (line.empty())
                continue;
            if (!headerSeen) {
                if (line != kHeader)
                    Fail("the first line is not \"" + std::string(kHeader) + "\"");
                headerSeen = true;
            } else if (line.front() == '[') {
                ParseKeyLine(line);
            } else if (line.front() == '"' || line.front() == '@') {
                ParseValueLine(line);
            } else if (line.front() == ';') {
                Fail("comments are not kept in this file");
            } else {
                Fail("the line is neither a key nor a value");
            }
        }
        return std::move(hive_);
    }

  private:
    [[noreturn]] void Fail(const std::string& reason) const {
        throw ERegistryException("Registry file \"" + std::string(fileName_) +
                                 "\" is corrupt at line " + std::to_string(entryLine_) + ": " +
                                 reason);
    }

    void ParseKeyLine(std::string_view line) {
        if (line.back() != ']')
            Fail("a key line must end in \"]\"");
        std::string_view path = line.substr(1, line.size() - 2);
        if (!path.empty() && path.front() == '-')
            Fail("key deletions are not kept in this file");
        if (!StartsWithFolded(path, kCurrentUserRoot))
            Fail("the key is not below HKEY_CURRENT_USER");
        path.remove_prefix(kCurrentUserRoot.size());
        if (!path.empty()) {
            if (path.front() != '\\')
                Fail("the key is not below HKEY_CURRENT_USER");
            path.remove_prefix(1);
            CheckKeyPath(path);
        }
        currentKey_ = ListKey(path);
    }

    // The index of the key in the hive, listed now when it is new. A key
    // named twice gathers its values in its first place, as TRegHive::ListKey
    // would, but through an index: a store of tens of thousands of keys must
    // not cost a scan of every earlier key per line.
    size_t ListKey(std::string_view path) {
        const auto [entry, added] = keyIndex_.try_emplace(FoldedName(path), hive_.Keys.size());
        if (added)
            hive_.Keys.push_back(TRegKey{std::string(path), {}});
        return entry->second;
    }

    // Sets the value in the current key as TRegKey::SetValue does: a name
    // already there keeps its place and first spelling. A key's first few
    // values are compared in place, which is cheaper than any index; a key
    // with more is indexed, so that one key of thousands of values does not
    // cost a scan of them all per line.
    void SetValue(TRegValue value) {
        constexpr size_t kValuesScannedInPlace = 16;
        TRegKey& key = hive_.Keys[*currentKey_];
        if (key.Values.size() < kValuesScannedInPlace) {
            key.SetValue(std::move(value));
            return;
        }
        if (indexedKeys_.insert(*currentKey_).second) {
            for (size_t i = 0; i < key.Values.size(); ++i)
                valueIndex_.try_emplace(ValueIndexName(key.Values[i].Name), i);
        }
        const auto [entry, added] =
            valueIndex_.try_emplace(ValueIndexName(value.Name), key.Values.size());
        if (added) {
            key.Values.push_back(std::move(value));
            return;
        }
        TRegValue& existing = key.Values[entry->second];
        existing.Type = value.Type;
        existing.Data = std::move(value.Data);
    }

    // The current key's index, "\\" (a number never holds one, a value name
    // may) and the folded value name.
    std::string ValueIndexName(std::string_view valueName) const {
        std::string indexName = std::to_string(*currentKey_);
        indexName += '\\';
        indexName += FoldedName(valueName);
        return indexName;
    }

    // The name as SameRegName compares it.
    static std::string FoldedName(std::string_view name) { return LowerCaseAscii(name); }

    void CheckKeyPath(std::string_view path) const {
        size_t start = 0;
        for (;;) {
            const size_t end = path.find('\\', start);
            const size_t length = (end == std::string_view::npos ? path.size() : end) - start;
            if (length == 0)
                Fail("a key name is empty");
            if (end == std::string_view::npos)
                return;
            start = end + 1;
        }
    }

    void ParseValueLine(std::string_view line) {
        if (!currentKey_)
            Fail("a value before the first key");
        TRegValue value;
        if (line.front() == '@') {
            line.remove_prefix(1);
        } else {
            value.Name = TakeQuoted(line);
        }
        line = TrimBlanks(line);
        if (line.empty() || line.front() != '=')
            Fail("\"=\" expected after the value name");
        line = TrimBlanks(line.substr(1));
        ParseData(line, value);
        SetValue(std::move(value));
    }

    // Reads a quoted text at the front of line and removes it from line.
    std::string TakeQuoted(std::string_view& line) const {
        std::string text;
        size_t i = 1;  // after the opening quote
        for (;;) {
            // The plain run up to the next quote or backslash goes in at once.
            const size_t special = line.find_first_of("\"\\", i);
            if (special == std::string_view::npos)
                Fail("a quoted text is not closed on its line");
            text.append(line.substr(i, special - i));
            i = special;
            if (line[i] == '"')
                break;
            // A backslash: the escape of a quote or a backslash.
            if (i + 1 >= line.size())
                Fail("a quoted text is not closed on its line");
            const char escaped = line[i + 1];
            if (escaped != '\\' && escaped != '"')
                Fail("unknown escape in a quoted text");
            text += escaped;
            i += 2;
        }
        line.remove_prefix(i + 1);
        return text;
    }

    void ParseData(std::string_view data, TRegValue& value) {
        if (data.empty())
            Fail("the value has no data");
        if (data.front() == '-')
            Fail("value deletions are not kept in this file");
        if (data.front() == '"') {
            value.Type = kRegSz;
            value.Data = TakeQuoted(data);
            if (!TrimBlanks(data).empty())
                Fail("text after the closing quote");
        } else if (StartsWithFolded(data, "dword:")) {
            const auto number = ParseHex32(data.substr(6));
            if (!number)
                Fail("a dword needs 1 to 8 hex digits");
            value.Type = kRegDword;
            value.Data.clear();
            for (int shift = 0; shift < 32; shift += 8)
                value.Data += static_cast<char>((*number >> shift) & 0xFF);
        } else if (StartsWithFolded(data, "hex:")) {
            value.Type = kRegBinary;
            value.Data = ParseByteList(data.substr(4));
        } else if (StartsWithFolded(data, "hex(")) {
            const size_t close = data.find("):");
            if (close == std::string_view::npos)
                Fail("\"hex(\" without \"):\"");
            const auto type = ParseHex32(data.substr(4, close - 4));
            if (!type)
                Fail("bad type number in \"hex(...)\"");
            value.Type = *type;
            value.Data = ParseByteList(data.substr(close + 2));
            if (value.Type == kRegSz)
                value.Data = TextFromUtf16Le(value.Data);
        } else {
            Fail("unknown data format");
        }
    }

    // A comma-separated list of two-digit hex bytes, which goes on over the
    // following lines while a line ends in a backslash.
    std::string ParseByteList(std::string_view first) {
        std::string joined(TrimBlanks(first));
        while (!joined.empty() && joined.back() == '\\') {
            joined.pop_back();
            if (lines_.AtEnd())
                Fail("the byte list goes on past the end of the file");
            joined.append(TrimBlanks(lines_.Next()));
        }
        std::string bytes;
        std::string_view rest = joined;
        while (!rest.empty()) {
            const size_t comma = rest.find(',');
            const std::string_view item = TrimBlanks(rest.substr(0, comma));
            if (item.size() != 2 || HexDigitValue(item[0]) < 0 || HexDigitValue(item[1]) < 0)
                Fail("bad hex byte in a byte list");
            bytes += static_cast<char>(HexDigitValue(item[0]) * 16 + HexDigitValue(item[1]));
            if (comma == std::string_view::npos)
                break;
            rest.remove_prefix(comma + 1);
            if (TrimBlanks(rest).empty())
                Fail("a byte list ends in a comma");
        }
        return bytes;
    }

    // A string written as hex(1): UTF-16LE code units, one terminating NUL dropped.
    std::string TextFromUtf16Le(std::string_view bytes) const {
        if (bytes.size() % 2 != 0)
            Fail("a hex(1) string has an odd number of bytes");
        std::u16string wide;
        for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
            wide += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                          (static_cast<unsigned char>(bytes[i + 1]) << 8));
        }
        if (!wide.empty() && wide.back() == u'\0')
            wide.pop_back();
        return WideToSystem(wide);
    }

    TLineReader lines_;
    std::string_view fileName_;
    int entryLine_ = 0;
    TRegHive hive_;
    std::optional<size_t> currentKey_;  // index into hive_.Keys of the last key line
    // Folded key path to its index in hive_.Keys; for the keys in
    // indexedKeys_, ValueIndexName to the value's index in the key's Values.
    std::unordered_map<std::string, size_t> keyIndex_;
    std::unordered_set<size_t> indexedKeys_;
    std::unordered_map<std::string, size_t> valueIndex_;
};

std::string QuoteText(std::string_view text) {
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '\\' || c == '"')
            quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

void AppendByteList(std::string& out, std::string_view bytes) {
    constexpr std::array<char, 16> kDigits = {'0', '1', '2', '3', '4', '5', '6', '7',
                                              '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};
    size_t lineStart = out.rfind('\n') + 1;  // npos + 1 is 0: the first line
    for (size_t i = 0; i < bytes.size(); ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        out += kDigits[byte >> 4];
        out += kDigits[byte & 0x0F];
        if (i + 1 == bytes.size())
            break;
        out += ',';
        if (out.size() - lineStart >= kHexLineWidth) {
            out += "\\\n  ";
            lineStart = out.size() - 2;
        }
    }
}

std::string HexNumber(std::uint32_t value) {
    constexpr std::string_view kDigits = "0123456789abcdef";
    std::string text;
    do {
        text.insert(text.begin(), kDigits[value & 0x0F]);
        value >>= 4;
    } while (value != 0);
    return text;
}

void AppendValue(std::string& out, const TRegValue& value) {
    out += value.Name.empty() ? std::string("@") : QuoteText(value.Name);
    out += '=';
    if (value.Type == kRegSz && IsQuotableText(value.Data)) {
        out += QuoteText(value.Data);
    } else if (value.Type == kRegSz) {
        out += "hex(1):";
        AppendByteList(out, Utf16LeBytes(SystemToWide(value.Data) + u'\0'));
    } else if (value.Type == kRegDword && value.Data.size() == 4) {
        std::uint32_t number = 0;
        for (int i = 3; i >= 0; --i)
            number = (number << 8) | static_cast<unsigned char>(value.Data[i]);
        const std::string digits = HexNumber(number);
        out += "dword:" + std::string(8 - digits.size(), '0') + digits;
    } else if (value.Type == kRegBinary) {
        out += "hex:";
        AppendByteList(out, value.Data);
    } else {
        out += "hex(" + HexNumber(value.Type) + "):";
        AppendByteList(out, value.Data);
    }
    out += '\n';
}

}  // namespace

bool SameRegName(std::string_view a, std::string_view b) {
    return SameText(a, b);
}

bool IsStorableRegName(std::string_view name) {
    return name.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

const TRegValue* TRegKey::FindValue(std::string_view name) const {
    for (const auto& value : Values) {
        if (SameRegName(value.Name, name))
            return &value;
    }
    return nullptr;
}

void TRegKey::SetValue(TRegValue value) {
    for (auto& existing : Values) {
        if (SameRegName(existing.Name, value.Name)) {
            // The name keeps the spelling it was first stored with.
            existing.Type = value.Type;
            existing.Data = std::move(value.Data);
            return;
        }
    }
    Values.push_back(std::move(value));
}

const TRegKey* TRegHive::FindKey(std::string_view path) const {
    for (const auto& key : Keys) {
        if (SameRegName(key.Path, path))
            return &key;
    }
    return nullptr;
}

TRegKey* TRegHive::FindKey(std::string_view path) {
    return const_cast<TRegKey*>(static_cast<const TRegHive&>(*this).FindKey(path));
}

bool TRegHive::KeyExists(std::string_view path) const {
    if (path.empty())
        return true;
    for (const auto& key : Keys) {
        if (key.Path.size() < path.size())
            continue;
        if (!SameRegName(std::string_view(key.Path).substr(0, path.size()), path))
            continue;
        if (key.Path.size() == path.size() || key.Path[path.size()] == '\\')
            return true;
    }
    return false;
}

TRegKey& TRegHive::ListKey(std::string_view path) {
    if (TRegKey* key = FindKey(path))
        return *key;
    Keys.push_back(TRegKey{std::string(path), {}});
    return Keys.back();
}

TRegHive ParseRegFile(std::string_view text, std::string_view fileName) {
    return TRegFileParser(text, fileName).Parse();
}

std::string FormatRegFile(const TRegHive& hive) {
    std::string out(kHeader);
    out += "\n\n";
    for (const auto& key : hive.Keys) {
        out += '[';
        out += kCurrentUserRoot;
        if (!key.Path.empty())
            out += "\\" + key.Path;
        out += "]\n";
        for (const auto& value : key.Values) AppendValue(out, value);
        out += '\n';
    }
    return out;
}
