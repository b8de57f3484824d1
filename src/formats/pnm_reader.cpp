/*
 * Turns Netpbm files of the kinds P1 to P7 into a bitmap with four bytes per pixel. Decode moves
 * one ByteCursor through the file: ReadHeader fills a Header and leaves the cursor where the pixel
 * data begins, CheckEnoughData compares the size needed with what is left, and then the bitmap is
 * created and filled row by row. The Header carries the kind, maxval and depth that NextSample and
 * Scaled need to fetch a sample and bring it to 8 bits. Since they all share the cursor, samples
 * must be fetched strictly in file order.
 */
#include "formats/pnm_reader.h"

#include <string>

#include "graphics/checked_size.h"

namespace tamblor {
namespace {

constexpr const char* kFormat = "PNM";

bool IsSpace(uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }

// White space and comments ("#" to the end of the line) before a token.
void SkipSpaceAndComments(ByteCursor& cursor) {
    // Stops on the first byte that belongs to a token, or at the end of the data, so ReadNumber
    // tests AtEnd before it looks at a byte.
    while (!cursor.AtEnd()) {
        const uint8_t c = cursor.Data()[cursor.Position()];
        if (c == '#') {
            // The line end stays unread here; the outer loop then takes it as white space.
            while (!cursor.AtEnd() && cursor.Data()[cursor.Position()] != '\n' &&
                   cursor.Data()[cursor.Position()] != '\r')
                cursor.Skip(1, "header");
        } else if (IsSpace(c)) {
            cursor.Skip(1, "header");
        } else {
            return;
        }
    }
}

// A decimal number of at most `limit`; `what` names it in messages.
uint32_t ReadNumber(ByteCursor& cursor, const char* what, uint32_t limit) {
    SkipSpaceAndComments(cursor);
    if (cursor.AtEnd()) cursor.EndsEarly(what);
    if (!IsDigit(cursor.Data()[cursor.Position()]))
        ThrowDamaged(kFormat, std::string("the ") + what + " is not a number");
    uint64_t value = 0;
    // The byte after the last digit is not consumed, which lets ReadHeader check the single
    // separator before raw samples itself.
    while (!cursor.AtEnd() && IsDigit(cursor.Data()[cursor.Position()])) {
        value = value * 10 + (cursor.U8(what) - '0');
        // Testing after each digit keeps the value at or below the limit before the next
        // multiplication, so it cannot overflow however many digits follow.
        if (value > limit) ThrowDamaged(kFormat, std::string("the ") + what + " is above " + std::to_string(limit));
    }
    return static_cast<uint32_t>(value);
}

// The defaults matter: P1 and P4 have no maximum value in the file and keep maxval 1, and depth
// and alpha are set for P7 alone.
struct Header {
    int kind = 0;  // 1 to 7
    int width = 0, height = 0;
    uint32_t maxval = 1;
    int depth = 0;       // P7: samples per pixel, 1 to 4
    bool alpha = false;  // P7: the last sample is opacity
    bool raw() const { return kind >= 4; }
    bool bitmap() const { return kind == 1 || kind == 4; }
    // For P7 this counts the opacity sample too, so the size check covers it.
    int channels() const { return kind == 7 ? depth : kind == 3 || kind == 6 ? 3 : 1; }
};

// ---- PAM (P7) ----------------------------------------------------------------

// The tuple types read, with the depth each needs. BLACKANDWHITE is gray with
// maxval 1 (0 black, 1 white, unlike a PBM's bits).
struct TupleType {
    const char* name;
    int depth;
    bool alpha;
};
// The order matters: without a TUPLTYPE line ReadPamHeader picks by index, 1 for gray, 2 for RGB,
// 4 for gray with alpha and 5 for RGB with alpha.
constexpr TupleType kTupleTypes[] = {
    {"BLACKANDWHITE", 1, false},      {"GRAYSCALE", 1, false},      {"RGB", 3, false},
    {"BLACKANDWHITE_ALPHA", 2, true}, {"GRAYSCALE_ALPHA", 2, true}, {"RGB_ALPHA", 4, true},
};

// One header line without its end and without the white space around it.
std::string ReadHeaderLine(ByteCursor& cursor) {
    std::string line;
    for (;;) {
        // Only a line feed ends a line, so a last line without one, even ENDHDR, counts as a
        // truncated header. A carriage return before the line feed goes away with the trimming
        // below.
        if (cursor.AtEnd()) cursor.EndsEarly("header");
        const uint8_t c = cursor.U8("header");
        if (c == '\n') break;
        line.push_back(static_cast<char>(c));
    }
    const size_t first = line.find_first_not_of(" \t\r\v\f");
    if (first == std::string::npos) return std::string();
    const size_t last = line.find_last_not_of(" \t\r\v\f");
    return line.substr(first, last - first + 1);
}

// A header value: a decimal number from 1 to `limit`.
uint32_t PamNumber(const std::string& keyword, const std::string& text, uint32_t limit) {
    uint64_t value = 0;
    // A keyword without a value arrives as empty text and is refused as not a number.
    bool digits = !text.empty();
    for (char c : text) {
        if (!IsDigit(static_cast<uint8_t>(c))) {
            digits = false;
            break;
        }
        // The value sticks at limit + 1, so a number of any length stays out of range without
        // overflowing. With the limit 65535, "70000" gives 7000 after four digits and then 65536,
        // which the range test refuses.
        value = std::min<uint64_t>(value * 10 + static_cast<uint64_t>(c - '0'), uint64_t{limit} + 1);
    }
    if (!digits) ThrowDamaged(kFormat, "the " + keyword + " \"" + text + "\" is not a number");
    if (value < 1 || value > limit)
        ThrowDamaged(kFormat, "the " + keyword + " " + text + " is out of range (1 to " + std::to_string(limit) + ")");
    return static_cast<uint32_t>(value);
}

// The header lines after "P7" up to ENDHDR: WIDTH, HEIGHT, DEPTH, MAXVAL and
// TUPLTYPE (several lines join with a space), comments and empty lines.
// Without a tuple type the depth decides: gray, gray and alpha, RGB, RGB and alpha.
void ReadPamHeader(ByteCursor& cursor, Header& h) {
    // Zero stands for a line not seen yet. PamNumber refuses 0, so the check after the loop can
    // tell a missing line from a given one. A repeated line replaces the earlier value.
    uint32_t width = 0, height = 0, depth = 0, maxval = 0;
    std::string tupleType;
    bool anyTupleType = false;
    for (;;) {
        const std::string line = ReadHeaderLine(cursor);
        if (line.empty() || line[0] == '#') continue;
        const size_t space = line.find_first_of(" \t");
        const std::string keyword = line.substr(0, space);
        // The line comes trimmed, so a blank inside it is followed by more text and the search
        // finds a start. A keyword on its own gets the empty value.
        const size_t valueStart = space == std::string::npos ? line.size() : line.find_first_not_of(" \t", space);
        const std::string value = line.substr(valueStart);
        if (keyword == "ENDHDR") break;
        if (keyword == "WIDTH")
            width = PamNumber("width", value, 1u << 30);
        else if (keyword == "HEIGHT")
            height = PamNumber("height", value, 1u << 30);
        else if (keyword == "DEPTH")
            depth = PamNumber("depth", value, 65535);
        else if (keyword == "MAXVAL")
            maxval = PamNumber("maximum value", value, 65535);
        else if (keyword == "TUPLTYPE") {
            if (anyTupleType) tupleType += ' ';
            tupleType += value;
            anyTupleType = true;
        } else {
            ThrowDamaged(kFormat, "unknown header line \"" + line.substr(0, 40) + "\"");
        }
    }
    for (const auto& [keyword, value] :
         {std::pair{"WIDTH", width}, {"HEIGHT", height}, {"DEPTH", depth}, {"MAXVAL", maxval}})
        if (value == 0) ThrowDamaged(kFormat, std::string("the header has no ") + keyword + " line");
    ValidateImageDimensions(width, height, "the PNM file");
    h.width = static_cast<int>(width), h.height = static_cast<int>(height);
    h.maxval = maxval;
    const TupleType* type = nullptr;
    if (anyTupleType) {
        for (const TupleType& t : kTupleTypes)
            if (tupleType == t.name) type = &t;
        if (!type)
            ThrowDamaged(kFormat, "the tuple type \"" + tupleType.substr(0, 40) +
                                      "\" is not readable (BLACKANDWHITE, GRAYSCALE or RGB, each also with _ALPHA)");
        // The two must agree because the type's depth sets how many samples Decode reads per
        // pixel. RGB in a file with four samples per pixel would shift every pixel after the
        // first.
        if (static_cast<uint32_t>(type->depth) != depth)
            ThrowDamaged(kFormat, "the tuple type " + tupleType + " has " + std::to_string(type->depth) +
                                      (type->depth == 1 ? " sample" : " samples") + " per pixel, the depth is " +
                                      std::to_string(depth));
    } else {
        if (depth > 4)
            ThrowDamaged(kFormat,
                         "a depth of " + std::to_string(depth) + " without a tuple type (1 to 4 are readable)");
        // The depth is 1 to 4 here, as 0 was refused as a missing line. A depth of 2 takes entry
        // 4, so its second sample becomes opacity.
        type = &kTupleTypes[depth == 1 ? 1 : depth == 2 ? 4 : depth == 3 ? 2 : 5];
    }
    h.depth = type->depth;
    h.alpha = type->alpha;
}

Header ReadHeader(ByteCursor& cursor) {
    const uint8_t* magic = cursor.Take(2, "header");
    if (magic[0] != 'P' || magic[1] < '1' || magic[1] > '7') ThrowDamaged(kFormat, "it does not start with P1 to P7");
    Header h;
    h.kind = magic[1] - '0';
    if (h.kind == 7) {
        // "P7" ends its line; the rest of the header is keyword lines.
        const std::string rest = ReadHeaderLine(cursor);
        if (!rest.empty() && rest[0] != '#') {
            if (rest.rfind("332", 0) == 0) ThrowDamaged(kFormat, "\"P7 332\" starts an XV thumbnail, not a PAM file");
            ThrowDamaged(kFormat,
                         "\"P7 " + rest.substr(0, 40) + "\" is not a PAM header (P7 stands on a line of its own)");
        }
        ReadPamHeader(cursor, h);
        return h;
    }
    // Sides above the limit fail the size check below with the value named.
    const uint32_t width = ReadNumber(cursor, "width", 1u << 30);
    const uint32_t height = ReadNumber(cursor, "height", 1u << 30);
    ValidateImageDimensions(width, height, "the PNM file");
    h.width = static_cast<int>(width), h.height = static_cast<int>(height);
    // Bitmaps have no maximum value field; reading one would swallow the first pixels.
    if (!h.bitmap()) {
        h.maxval = ReadNumber(cursor, "maximum value", 65535);
        // Samples are divided by maxval when scaled, so 0 must not get through.
        if (h.maxval == 0) ThrowDamaged(kFormat, "the maximum value is 0");
    }
    // Raw samples start after exactly one white space character.
    if (h.raw()) {
        // Taking more than one byte would lose pixels, since a raw sample can itself be 10 or 32
        // and look like white space.
        if (cursor.AtEnd()) cursor.EndsEarly("header");
        if (!IsSpace(cursor.U8("header"))) ThrowDamaged(kFormat, "no white space after the header");
    }
    return h;
}

// Raw samples are checked against the file size, plain ones against the
// least text they need, before the picture is allocated.
void CheckEnoughData(const ByteCursor& cursor, const Header& h) {
    // Widening the first factor makes the whole product 64 bits wide.
    const uint64_t samples = static_cast<uint64_t>(h.width) * h.height * h.channels();
    // For 10 x 4 pixels P4 needs 2 * 4 = 8 bytes, P6 needs 120 with maxval 255 and 240 with 65535,
    // and P2 needs at least 40 * 2 - 1 = 79.
    uint64_t needed;
    if (h.kind == 4)
        needed = (static_cast<uint64_t>(h.width) + 7) / 8 * h.height;
    else if (h.raw())
        needed = samples * (h.maxval > 255 ? 2 : 1);
    else
        needed = h.kind == 1 ? samples : samples * 2 - 1;  // a digit, then a separator
    // A plain file that passes can still run out later, because longer numbers and comments use up
    // text.
    if (needed > cursor.Remaining())
        ThrowEndsEarly(kFormat, ": the pixels need " + std::string(h.raw() ? "" : "at least ") +
                                    std::to_string(needed) + " bytes, " + std::to_string(cursor.Remaining()) +
                                    " are present");
}

// Serves every kind but P4, whose pixels are single bits that Decode unpacks itself.
uint32_t NextSample(ByteCursor& cursor, const Header& h) {
    if (h.raw()) return h.maxval > 255 ? cursor.U16BE("pixels") : cursor.U8("pixels");
    if (h.kind == 1) {  // plain bitmap: single digits, white space optional
        // The digits may stand together, so "0110" is four pixels; ReadNumber would take it as the
        // one number 110.
        SkipSpaceAndComments(cursor);
        const uint8_t c = cursor.U8("pixels");
        if (c != '0' && c != '1') ThrowDamaged(kFormat, "a bitmap pixel is neither 0 nor 1");
        return c - '0';
    }
    // The limit is the largest maxval possible; Scaled then compares the sample with the file's
    // own.
    return ReadNumber(cursor, "sample", 65535);
}

uint8_t Scaled(uint32_t value, uint32_t maxval) {
    // A value above maxval would leave the byte range: 20 of 15 would scale to 340. Within the
    // range, 7 of 15 becomes 119.
    if (value > maxval)
        ThrowDamaged(kFormat,
                     "the sample " + std::to_string(value) + " is above the maximum value " + std::to_string(maxval));
    return ScaleToByte(value, maxval);
}

// The first three are the original list's; "pnm" and "pam" are registered beyond it.
constexpr FormatExtension kExtensions[] = {{"ppm", "Portable pixmap"},
                                           {"pgm", "Portable graymap"},
                                           {"pbm", "Portable bitmap"},
                                           {"pnm", "Portable anymap"},
                                           {"pam", "Portable arbitrary map"}};

}  // namespace

const FormatDescriptor kPnmFormat{.ClassName = "TPPMGraphic",
                                  .FormatName = kFormat,
                                  .Create = CreateGraphic<TPPMGraphic>,
                                  .Extensions = kExtensions,
                                  .CanRead = TPPMGraphic::CanRead,
                                  .RecognitionRank = 150};

// Three bytes decide, so a file starting with "P7 332" is accepted here and refused by ReadHeader.
bool TPPMGraphic::CanRead(const uint8_t* bytes, size_t count) {
    return count >= 3 && bytes[0] == 'P' && bytes[1] >= '1' && bytes[1] <= '7' &&
           (IsSpace(bytes[2]) || bytes[2] == '#');
}

DecodedPicture TPPMGraphic::Decode(std::span<const uint8_t> bytes) {
    ByteCursor cursor(bytes.data(), bytes.size(), kFormat);
    const Header h = ReadHeader(cursor);
    CheckEnoughData(cursor, h);
    Bitmap pixels = NewReaderBitmap(h.width, h.height, kFormat);
    for (int y = 0; y < h.height; ++y) {
        uint8_t* out = pixels.ScanLine(y);
        if (h.kind == 4) {  // packed bits, 1 is black, rows padded to a byte
            const uint8_t* in = cursor.Take((static_cast<size_t>(h.width) + 7) / 8, "pixels");
            for (int x = 0; x < h.width; ++x) {
                // The leftmost pixel is the highest bit: x = 10 reads byte 1 and shifts it right
                // by 5.
                const uint8_t v = (in[x / 8] >> (7 - x % 8)) & 1 ? 0 : 255;
                PutPixel(out + 4 * x, v, v, v);
            }
            continue;
        }
        if (h.kind == 7) {
            for (int x = 0; x < h.width; ++x) {
                uint8_t v[4] = {};
                // The depth comes from kTupleTypes and is at most 4, so the samples fit v.
                for (int c = 0; c < h.depth; ++c) v[c] = Scaled(NextSample(cursor, h), h.maxval);
                // Opacity is the last sample: depth 2 with alpha leaves one colour and takes v[1]
                // as opacity, depth 4 leaves three and takes v[3].
                const int colours = h.alpha ? h.depth - 1 : h.depth;
                const uint8_t alpha = h.alpha ? v[h.depth - 1] : 255;
                if (colours == 1)
                    PutPixel(out + 4 * x, v[0], v[0], v[0], alpha);
                else
                    PutPixel(out + 4 * x, v[0], v[1], v[2], alpha);
            }
            continue;
        }
        for (int x = 0; x < h.width; ++x) {
            if (h.kind == 1) {
                const uint8_t v = NextSample(cursor, h) ? 0 : 255;
                PutPixel(out + 4 * x, v, v, v);
            } else if (h.channels() == 1) {
                const uint8_t v = Scaled(NextSample(cursor, h), h.maxval);
                PutPixel(out + 4 * x, v, v, v);
            } else {
                // Separate statements keep the reads in file order; as arguments of one call they
                // could run in any order.
                const uint8_t r = Scaled(NextSample(cursor, h), h.maxval);
                const uint8_t g = Scaled(NextSample(cursor, h), h.maxval);
                const uint8_t b = Scaled(NextSample(cursor, h), h.maxval);
                PutPixel(out + 4 * x, r, g, b);
            }
        }
    }
    return {std::move(pixels), h.alpha, nullptr};
}

}  // namespace tamblor
