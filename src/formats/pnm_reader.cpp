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
    while (!cursor.AtEnd()) {
        const uint8_t c = cursor.Data()[cursor.Position()];
        if (c == '#') {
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
    while (!cursor.AtEnd() && IsDigit(cursor.Data()[cursor.Position()])) {
        value = value * 10 + (cursor.U8(what) - '0');
        if (value > limit) ThrowDamaged(kFormat, std::string("the ") + what + " is above " + std::to_string(limit));
    }
    return static_cast<uint32_t>(value);
}

struct Header {
    int kind = 0;  // 1 to 6
    int width = 0, height = 0;
    uint32_t maxval = 1;
    bool raw() const { return kind >= 4; }
    bool bitmap() const { return kind == 1 || kind == 4; }
    int channels() const { return kind == 3 || kind == 6 ? 3 : 1; }
};

Header ReadHeader(ByteCursor& cursor) {
    const uint8_t* magic = cursor.Take(2, "header");
    if (magic[0] != 'P' || magic[1] < '1' || magic[1] > '6') ThrowDamaged(kFormat, "it does not start with P1 to P6");
    Header h;
    h.kind = magic[1] - '0';
    // Sides above the limit fail the size check below with the value named.
    const uint32_t width = ReadNumber(cursor, "width", 1u << 30);
    const uint32_t height = ReadNumber(cursor, "height", 1u << 30);
    ValidateImageDimensions(width, height, "the PNM file");
    h.width = static_cast<int>(width), h.height = static_cast<int>(height);
    if (!h.bitmap()) {
        h.maxval = ReadNumber(cursor, "maximum value", 65535);
        if (h.maxval == 0) ThrowDamaged(kFormat, "the maximum value is 0");
    }
    // Raw samples start after exactly one white space character.
    if (h.raw()) {
        if (cursor.AtEnd()) cursor.EndsEarly("header");
        if (!IsSpace(cursor.U8("header"))) ThrowDamaged(kFormat, "no white space after the header");
    }
    return h;
}

// Raw samples are checked against the file size, plain ones against the
// least text they need, before the picture is allocated.
void CheckEnoughData(const ByteCursor& cursor, const Header& h) {
    const uint64_t samples = static_cast<uint64_t>(h.width) * h.height * h.channels();
    uint64_t needed;
    if (h.kind == 4)
        needed = (static_cast<uint64_t>(h.width) + 7) / 8 * h.height;
    else if (h.raw())
        needed = samples * (h.maxval > 255 ? 2 : 1);
    else
        needed = h.kind == 1 ? samples : samples * 2 - 1;  // a digit, then a separator
    if (needed > cursor.Remaining())
        ThrowEndsEarly(kFormat, ": the pixels need " + std::string(h.raw() ? "" : "at least ") +
                                  std::to_string(needed) + " bytes, " + std::to_string(cursor.Remaining()) +
                                  " are present");
}

uint32_t NextSample(ByteCursor& cursor, const Header& h) {
    if (h.raw()) return h.maxval > 255 ? cursor.U16BE("pixels") : cursor.U8("pixels");
    if (h.kind == 1) {  // plain bitmap: single digits, white space optional
        SkipSpaceAndComments(cursor);
        const uint8_t c = cursor.U8("pixels");
        if (c != '0' && c != '1') ThrowDamaged(kFormat, "a bitmap pixel is neither 0 nor 1");
        return c - '0';
    }
    return ReadNumber(cursor, "sample", 65535);
}

uint8_t Scaled(uint32_t value, uint32_t maxval) {
    if (value > maxval)
        ThrowDamaged(kFormat,
                     "the sample " + std::to_string(value) + " is above the maximum value " + std::to_string(maxval));
    return ScaleToByte(value, maxval);
}

constexpr FormatExtension kExtensions[] = {
    {"ppm", "Portable pixmap"}, {"pgm", "Portable graymap"}, {"pbm", "Portable bitmap"}};

}  // namespace

const FormatDescriptor kPnmFormat{.ClassName = "TPPMGraphic",
                                  .FormatName = kFormat,
                                  .Create = CreateGraphic<TPPMGraphic>,
                                  .Extensions = kExtensions,
                                  .CanRead = TPPMGraphic::CanRead,
                                  .RecognitionRank = 150};

bool TPPMGraphic::CanRead(const uint8_t* bytes, size_t count) {
    return count >= 3 && bytes[0] == 'P' && bytes[1] >= '1' && bytes[1] <= '6' &&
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
                const uint8_t v = (in[x / 8] >> (7 - x % 8)) & 1 ? 0 : 255;
                PutPixel(out + 4 * x, v, v, v);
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
                const uint8_t r = Scaled(NextSample(cursor, h), h.maxval);
                const uint8_t g = Scaled(NextSample(cursor, h), h.maxval);
                const uint8_t b = Scaled(NextSample(cursor, h), h.maxval);
                PutPixel(out + 4 * x, r, g, b);
            }
        }
    }
    return {std::move(pixels), false, nullptr};
}

}  // namespace tamblor
