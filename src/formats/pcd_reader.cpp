/*
 * Decodes the one fixed-size picture it reads from a PCD pack. Decode takes the orientation from
 * the header, jumps to the pixel block, converts it two rows at a time through YccToRgb, and turns
 * the finished bitmap last. All positions are fixed offsets from the start of the file, so no
 * directory or length field is followed.
 */
#include "formats/pcd_reader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace tamblor {
namespace {

constexpr const char* kFormat = "PCD";
constexpr size_t kSignatureAt = 2048;
constexpr size_t kOrientationAt = 0x0E02;
// 96 sectors of 2048 bytes are 196608, which is 0x30000.
constexpr size_t kBaseAt = 0x30000;  // sector 96
constexpr int kWidth = 768, kHeight = 512;
// One luma byte per pixel (393216) plus two chroma planes of a quarter of that (98304 each) make
// 589824 bytes.
constexpr size_t kBaseBytes = static_cast<size_t>(kWidth) * kHeight * 3 / 2;

// Clamping comes before the cast because a value outside 0..255 would not fit the byte: -3 gives
// 0, 254.6 gives 255.
uint8_t Clamp(double v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 255.0))); }

// The pack's YCC to RGB, the exact inverse of its encoding: luma stored as
// Y * 255 / 1.402, chroma as 111.40 (B - Y) + 156 and 135.64 (R - Y) + 137,
// so reference white (luma 182) gives 255 and brighter highlights clip.
void YccToRgb(uint8_t y, uint8_t c1, uint8_t c2, uint8_t* px) {
    // With c1 = 156 and c2 = 137 both differences are zero and the pixel is gray: y = 100 gives
    // 140.2, stored as 140 in all three channels.
    const double luma = 1.402 * y;
    const double blueDiff = (c1 - 156.0) * 255.0 / 111.40;
    const double redDiff = (c2 - 137.0) * 255.0 / 135.64;
    const double red = luma + redDiff, blue = luma + blueDiff;
    // Solves luma = 0.299 R + 0.587 G + 0.114 B for green. Red and blue must still be unclamped
    // here, or clipping them would shift green.
    const double green = (luma - 0.299 * red - 0.114 * blue) / 0.587;
    PutPixel(px, Clamp(red), Clamp(green), Clamp(blue));
}

// The stored picture turned by `quarterTurns` quarter turns counter-clockwise.
Bitmap TurnCounterClockwise(const Bitmap& in, int quarterTurns) {
    // `quarterTurns` must be 0 to 3, as the switch below treats every value but 1 and 2 as three
    // turns.
    if (quarterTurns == 0) return in;
    const int w = in.Width(), h = in.Height();
    const bool swap = quarterTurns % 2 == 1;
    Bitmap out = NewReaderBitmap(swap ? h : w, swap ? w : h, kFormat);
    for (int y = 0; y < h; ++y) {
        const uint32_t* row = reinterpret_cast<const uint32_t*>(in.ScanLine(y));
        for (int x = 0; x < w; ++x) {
            int ox, oy;
            switch (quarterTurns) {
                case 1:
                    // In a 768 x 512 picture the stored top right pixel (767, 0) lands at (0, 0)
                    // and the top left one at (0, 767).
                    ox = y, oy = w - 1 - x;
                    break;  // counter-clockwise
                case 2:
                    ox = w - 1 - x, oy = h - 1 - y;
                    break;
                default:
                    // Three turns counter-clockwise equal one clockwise: (0, 0) lands at (511, 0).
                    ox = h - 1 - y, oy = x;
                    break;  // clockwise
            }
            reinterpret_cast<uint32_t*>(out.ScanLine(oy))[ox] = row[x];
        }
    }
    return out;
}

constexpr FormatExtension kExtensions[] = {{"pcd", "PCD image"}};

}  // namespace

const FormatDescriptor kPcdFormat{.ClassName = "TPCDGraphic",
                                  .FormatName = kFormat,
                                  .Create = CreateGraphic<TPCDGraphic>,
                                  .Extensions = kExtensions,
                                  .CanRead = TPCDGraphic::CanRead,
                                  .RecognitionRank = 90};

bool TPCDGraphic::CanRead(const uint8_t* bytes, size_t count) {
    // Needs 2055 bytes, so the comparison stays inside the buffer. Passing does not mean the
    // picture is complete: Decode reads up to byte 786432.
    return count >= kSignatureAt + 7 && std::memcmp(bytes + kSignatureAt, "PCD_IPI", 7) == 0;
}

DecodedPicture TPCDGraphic::Decode(std::span<const uint8_t> file) {
    ByteCursor c(file.data(), file.size(), kFormat);
    c.Seek(kOrientationAt, "header");
    // Just the two low bits count, which keeps the value in the range TurnCounterClockwise
    // expects: 7 gives 3.
    const int orientation = c.U8("header") & 3;
    c.Seek(kBaseAt, "base picture");
    c.Need(kBaseBytes, "base picture");

    Bitmap pixels = NewReaderBitmap(kWidth, kHeight, kFormat);
    for (int pair = 0; pair < kHeight / 2; ++pair) {
        // The order of these four calls is the file's layout; each pass uses 768 + 768 + 384 + 384
        // = 2304 bytes, and 256 passes use up the block.
        const uint8_t* luma0 = c.Take(kWidth, "base picture");
        const uint8_t* luma1 = c.Take(kWidth, "base picture");
        const uint8_t* chroma1 = c.Take(kWidth / 2, "base picture");
        const uint8_t* chroma2 = c.Take(kWidth / 2, "base picture");
        uint8_t* out0 = pixels.ScanLine(2 * pair);
        uint8_t* out1 = pixels.ScanLine(2 * pair + 1);
        for (int x = 0; x < kWidth; ++x) {
            // Each 2 x 2 block of pixels shares one sample of each chroma, without interpolation:
            // columns 0 and 1 both take sample 0.
            YccToRgb(luma0[x], chroma1[x / 2], chroma2[x / 2], out0 + 4 * x);
            YccToRgb(luma1[x], chroma1[x / 2], chroma2[x / 2], out1 + 4 * x);
        }
    }
    // The field counts the quarter turns counter-clockwise that set the stored picture upright.
    return {TurnCounterClockwise(pixels, orientation), false, nullptr};
}

}  // namespace tamblor
