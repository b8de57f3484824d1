// The XMP edits of imaging/metadata.h, made on the packet's text: numbers
// set where a property holds a plain number, location properties cut out
// with their content. The markup is followed tag by tag (comments,
// processing instructions and CDATA skipped, quoted values read whole), so a
// '>' inside a value does not end a tag.
#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "imaging/metadata.h"

namespace tamblor {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool EndsName(char c) { return IsSpace(c) || c == '>' || c == '/' || c == '='; }

std::string_view Text(std::span<const uint8_t> xmp) { return {reinterpret_cast<const char*>(xmp.data()), xmp.size()}; }

// Where a value of `name` lies that is a plain number (digits, spaces
// around), as an attribute (name="6") or an element (<name>6</name>) at `at`.
struct NumberValue {
    size_t begin = 0, end = 0;
};

std::optional<NumberValue> NumberAt(std::string_view text, size_t at, std::string_view name) {
    if (at == 0) return std::nullopt;
    const char before = text[at - 1];
    size_t p = at + name.size();
    NumberValue value;
    if (before == '<') {  // element: <tiff:Orientation>6</tiff:Orientation>
        if (p < text.size() && text[p] != '>' && !IsSpace(text[p])) return std::nullopt;
        const size_t close = text.find('>', p);
        if (close == std::string_view::npos || text[close - 1] == '/') return std::nullopt;
        value.begin = close + 1;
        value.end = text.find('<', value.begin);
    } else if (IsSpace(before)) {  // attribute: tiff:Orientation="6"
        while (p < text.size() && IsSpace(text[p])) ++p;
        if (p >= text.size() || text[p] != '=') return std::nullopt;
        ++p;
        while (p < text.size() && IsSpace(text[p])) ++p;
        if (p >= text.size() || (text[p] != '"' && text[p] != '\'')) return std::nullopt;
        value.begin = p + 1;
        value.end = text.find(text[p], value.begin);
    } else {
        return std::nullopt;
    }
    if (value.end == std::string_view::npos) return std::nullopt;
    const std::string_view digits = text.substr(value.begin, value.end - value.begin);
    if (!std::any_of(digits.begin(), digits.end(), IsDigit) ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return IsSpace(c) || IsDigit(c); }))
        return std::nullopt;
    return value;
}

// --- the markup, tag by tag ------------------------------------------------------------

struct Attribute {
    size_t begin = 0, end = 0;  // from the spaces before its name to after its closing quote
    std::string_view name;
};

// One piece of markup from a '<': an element's start (with its attributes) or
// end, or something else (comment, processing instruction, CDATA, declaration).
struct Markup {
    enum class Kind { Start, End, Other } kind = Kind::Other;
    size_t begin = 0, end = 0;  // '<' to after '>'
    std::string_view name;
    bool empty = false;  // <name ... />
    std::vector<Attribute> attributes;
};

size_t NameEnd(std::string_view text, size_t p) {
    while (p < text.size() && !EndsName(text[p])) ++p;
    return p;
}

// After the text that ends a construct begun at `from`; nothing when it is missing.
std::optional<size_t> After(std::string_view text, size_t from, std::string_view close) {
    const size_t at = text.find(close, from);
    if (at == std::string_view::npos) return std::nullopt;
    return at + close.size();
}

std::optional<Markup> ReadStartTag(std::string_view text, Markup markup) {
    size_t p = NameEnd(text, markup.begin + 1);
    markup.name = text.substr(markup.begin + 1, p - markup.begin - 1);
    if (markup.name.empty()) return std::nullopt;
    for (;;) {
        const size_t spaces = p;
        while (p < text.size() && IsSpace(text[p])) ++p;
        if (p >= text.size()) return std::nullopt;
        if (text[p] == '>' || (text[p] == '/' && p + 1 < text.size() && text[p + 1] == '>')) {
            markup.empty = text[p] == '/';
            markup.end = p + (markup.empty ? 2 : 1);
            return markup;
        }
        if (p == spaces) return std::nullopt;  // an attribute needs a space before it
        Attribute attribute;
        attribute.begin = spaces;
        const size_t nameBegin = p;
        p = NameEnd(text, p);
        attribute.name = text.substr(nameBegin, p - nameBegin);
        while (p < text.size() && IsSpace(text[p])) ++p;
        if (attribute.name.empty() || p >= text.size() || text[p] != '=') return std::nullopt;
        ++p;
        while (p < text.size() && IsSpace(text[p])) ++p;
        if (p >= text.size() || (text[p] != '"' && text[p] != '\'')) return std::nullopt;
        const size_t close = text.find(text[p], p + 1);
        if (close == std::string_view::npos) return std::nullopt;
        p = close + 1;
        attribute.end = p;
        markup.attributes.push_back(attribute);
    }
}

// The markup at `at` (text[at] == '<'); nothing when it does not end.
std::optional<Markup> ReadMarkup(std::string_view text, size_t at) {
    Markup markup;
    markup.begin = at;
    const std::string_view rest = text.substr(at);
    std::optional<size_t> end;
    if (rest.starts_with("<!--")) {
        end = After(text, at + 4, "-->");
    } else if (rest.starts_with("<![CDATA[")) {
        end = After(text, at + 9, "]]>");
    } else if (rest.starts_with("<?")) {
        end = After(text, at + 2, "?>");
    } else if (rest.starts_with("<!")) {
        end = After(text, at + 2, ">");
    } else if (rest.starts_with("</")) {
        markup.kind = Markup::Kind::End;
        const size_t nameEnd = NameEnd(text, at + 2);
        markup.name = text.substr(at + 2, nameEnd - at - 2);
        end = After(text, nameEnd, ">");
    } else {
        markup.kind = Markup::Kind::Start;
        return ReadStartTag(text, markup);
    }
    if (!end) return std::nullopt;
    markup.end = *end;
    return markup;
}

// After the end tag that closes the element started by `start`.
std::optional<size_t> ElementEnd(std::string_view text, const Markup& start) {
    if (start.empty) return start.end;
    size_t depth = 1;
    for (size_t at = text.find('<', start.end); at != std::string_view::npos; at = text.find('<', at)) {
        const std::optional<Markup> markup = ReadMarkup(text, at);
        if (!markup) return std::nullopt;
        if (markup->name == start.name && markup->kind == Markup::Kind::Start && !markup->empty) ++depth;
        if (markup->name == start.name && markup->kind == Markup::Kind::End && --depth == 0) return markup->end;
        at = markup->end;
    }
    return std::nullopt;
}

// Whether a property (prefix:name) states where the picture was taken or
// what it shows: any GPS value, a city, state or country, a location structure.
bool IsLocationProperty(std::string_view name) {
    static constexpr std::array<std::string_view, 12> kNames = {
        "photoshop:City",          "photoshop:State",          "photoshop:Country",
        "Iptc4xmpCore:Location",   "Iptc4xmpCore:CountryCode", "Iptc4xmpExt:City",
        "Iptc4xmpExt:CountryName", "Iptc4xmpExt:CountryCode",  "Iptc4xmpExt:ProvinceState",
        "Iptc4xmpExt:Sublocation", "Iptc4xmpExt:WorldRegion",  "xmpDM:shotLocation"};
    const size_t colon = name.find(':');
    if (colon == std::string_view::npos) return false;
    const std::string_view prefix = name.substr(0, colon), local = name.substr(colon + 1);
    if (prefix == "xmlns") return false;
    if (local.starts_with("GPS") || local.starts_with("Gps")) return true;
    if (prefix == "Iptc4xmpExt" && local.starts_with("Location")) return true;
    return std::find(kNames.begin(), kNames.end(), name) != kNames.end();
}

}  // namespace

std::vector<uint8_t> XmpWithNumber(std::span<const uint8_t> xmp, std::string_view name, uint32_t value) {
    const std::string_view text = Text(xmp);
    const std::string number = std::to_string(value);
    std::vector<uint8_t> out;
    out.reserve(xmp.size());
    size_t copied = 0;
    for (size_t at = text.find(name); at != std::string_view::npos; at = text.find(name, at + name.size())) {
        if (at < copied) continue;
        const std::optional<NumberValue> found = NumberAt(text, at, name);
        if (!found) continue;
        out.insert(out.end(), xmp.begin() + static_cast<ptrdiff_t>(copied),
                   xmp.begin() + static_cast<ptrdiff_t>(found->begin));
        out.insert(out.end(), number.begin(), number.end());
        copied = found->end;
    }
    out.insert(out.end(), xmp.begin() + static_cast<ptrdiff_t>(copied), xmp.end());
    return out;
}

std::vector<uint8_t> UprightXmp(std::span<const uint8_t> xmp) {
    return XmpWithNumber(xmp, "tiff:Orientation", kOrientationAsStored);
}

std::optional<std::vector<uint8_t>> XmpWithoutLocation(std::span<const uint8_t> xmp) {
    const std::string_view text = Text(xmp);
    std::vector<uint8_t> out;
    out.reserve(xmp.size());
    size_t copied = 0;
    const auto keepUpTo = [&](size_t end) {
        out.insert(out.end(), xmp.begin() + static_cast<ptrdiff_t>(copied), xmp.begin() + static_cast<ptrdiff_t>(end));
    };
    for (size_t at = text.find('<'); at != std::string_view::npos; at = text.find('<', at)) {
        const std::optional<Markup> markup = ReadMarkup(text, at);
        if (!markup) return std::nullopt;
        at = markup->end;
        if (markup->kind != Markup::Kind::Start) continue;
        if (IsLocationProperty(markup->name)) {
            const std::optional<size_t> end = ElementEnd(text, *markup);
            if (!end) return std::nullopt;
            size_t begin = markup->begin;  // with the spaces that indented it
            while (begin > copied && IsSpace(text[begin - 1])) --begin;
            keepUpTo(begin);
            copied = at = *end;
            continue;
        }
        for (const Attribute& attribute : markup->attributes) {
            if (!IsLocationProperty(attribute.name)) continue;
            keepUpTo(attribute.begin);
            copied = attribute.end;
        }
    }
    keepUpTo(xmp.size());
    return out;
}

std::optional<std::vector<uint8_t>> XmpForOutput(std::span<const uint8_t> xmp, int width, int height,
                                                 Orientation orientation, const MetadataChoice& choice) {
    if (xmp.empty()) return std::nullopt;
    std::vector<uint8_t> out =
        XmpWithNumber(xmp, "tiff:Orientation", static_cast<uint32_t>(ValidOrientation(orientation)));
    if (width > 0 && height > 0) {
        const auto w = static_cast<uint32_t>(width), h = static_cast<uint32_t>(height);
        out = XmpWithNumber(out, "tiff:ImageWidth", w);
        out = XmpWithNumber(out, "tiff:ImageLength", h);
        out = XmpWithNumber(out, "exif:PixelXDimension", w);
        out = XmpWithNumber(out, "exif:PixelYDimension", h);
    }
    if (!choice.dropLocation) return out;
    return XmpWithoutLocation(out);
}

}  // namespace tamblor
