/*
 * Decodes a file made of nested tagged blocks, all read through one shared cursor. A first walk
 * over the top level takes in the image attributes and the palette but only notes where layer and
 * composite blocks lie, since decoding those depends on both. The composite banks are then tried
 * in file order, and if none fills canvas_, the layers are blended onto it. Both routes unpack
 * channels with ReadChannel and merge them into pixels with ToPixels; Finish copies canvas_ into
 * the bitmap and works out whether there is alpha. Damaged or unsupported input leaves by an
 * exception, so no partial picture is returned.
 */
#include "formats/psp_reader.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "graphics/checked_size.h"

namespace tamblor {
namespace {

constexpr const char* kFormat = "Paint Shop Pro";
constexpr char kSignature[] = "Paint Shop Pro Image File\n\x1a";
// Leaves out the terminating NUL that sizeof counts, so 27 bytes are compared.
constexpr size_t kSignatureSize = sizeof(kSignature) - 1;
constexpr size_t kFileHeaderSize = 36;  // 32-byte signature field, major and minor version

// Unscoped, so that the raw 16-bit id in a Block compares directly with these names. An id that is
// not listed matches no visitor and its block is stepped over.
enum BlockId : uint16_t {
    kImageBlock = 0,
    kColorBlock = 2,
    kLayerStartBlock = 3,
    kLayerBlock = 4,
    kChannelBlock = 5,
    kCompositeImageBlock = 9,
    kCompositeBankBlock = 16,
    kCompositeAttributesBlock = 17,
};
enum Compression : uint16_t { kNone = 0, kRLE = 1, kLZ77 = 2, kJPEG = 3 };
enum BitmapType : uint16_t { kImageBitmap = 0, kTransparencyMask = 1 };
enum ChannelType : uint16_t { kCompositeChannel = 0, kRed = 1, kGreen = 2, kBlue = 3 };
constexpr uint8_t kRasterLayer = 1;

// Offsets are absolute positions in the file. The 10-byte header lies before start, and end is one
// past the last content byte.
struct Block {
    uint16_t id = 0;
    size_t start = 0, end = 0;  // the block's contents
};

// Reads a block header at the cursor ("~BK\0", id, total length) and moves past the block.
Block NextBlock(ByteCursor& c, size_t limit) {
    const uint8_t* tag = c.Take(4, "block header");
    if (std::memcmp(tag, "~BK\0", 4) != 0) ThrowDamaged(kFormat, "a block header is missing its ~BK mark");
    Block block;
    block.id = c.U16LE("block header");
    const uint32_t length = c.U32LE("block header");
    block.start = c.Position();
    // The header itself may have run past the parent's end, so start is tested first; that keeps
    // the subtraction from wrapping. Comparing the length with the room left also avoids overflow
    // in start + length.
    if (block.start > limit || length > limit - block.start)
        ThrowDamaged(kFormat, "block " + std::to_string(block.id) + " overruns");
    block.end = block.start + length;
    c.Seek(block.end, "block");
    return block;
}

// Calls visit(block) for every block in [start, end).
template <typename Visit>
void ForEachBlock(ByteCursor& c, size_t start, size_t end, Visit visit) {
    c.Seek(start, "blocks");
    while (c.Position() < end) {
        const Block block = NextBlock(c, end);
        // The visitor shares this cursor and may leave it anywhere, even after a nested walk, so
        // the position after the block is kept and restored. Each pass moves on by at least the 10
        // header bytes, which guarantees that the loop ends even for zero-length blocks.
        const size_t next = c.Position();
        visit(block);
        c.Seek(next, "blocks");
    }
}

// A chunk inside a block starts with its own length; returns where it ends.
size_t ChunkEnd(ByteCursor& c, const Block& block, const char* what) {
    const size_t start = c.Position();
    const uint32_t size = c.U32LE(what);
    // The length counts its own 4 bytes, so a smaller value is invalid. Callers seek to the
    // returned end instead of trusting the fields they read, which steps over any extra fields in
    // a longer chunk.
    if (size < 4 || size > block.end - start) ThrowDamaged(kFormat, std::string("the ") + what + " overruns");
    return start + size;
}

// Describes whatever is being decoded: the whole image, a composite or one layer. A layer starts
// from a copy of the image's values and changes only the size.
struct Picture {
    int width = 0, height = 0, bitDepth = 0;
    uint16_t compression = kNone;
    bool gray = false;
};

// Right and bottom are exclusive: left 10 and right 14 make a width of 4. Coordinates may be
// negative or lie outside the image.
struct Rect32 {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
};

Rect32 ReadRect(ByteCursor& c) {
    Rect32 r;
    r.left = c.I32LE("rectangle"), r.top = c.I32LE("rectangle");
    r.right = c.I32LE("rectangle"), r.bottom = c.I32LE("rectangle");
    return r;
}

// One channel: its kind and its `width` x `height` samples, rows unpadded.
struct Channel {
    uint16_t bitmapType = 0, channelType = 0;
    std::vector<uint8_t> samples;
};

// Bytes of channel data one packed byte can stand for, at most (zlib's limit with room to spare).
constexpr uint64_t kMaxUnpackRatio = 1100;

// Fills out completely or throws; its size must be set beforehand. A code above 128 repeats the
// next byte code - 128 times, and any other code copies that many literal bytes. So 131, 7 gives 7
// 7 7, and 2, 5, 9 gives 5 9. Input left over once out is full is ignored.
void UnpackRLE(const uint8_t* in, size_t size, std::vector<uint8_t>& out) {
    size_t i = 0, o = 0;
    while (o < out.size()) {
        if (i >= size) ThrowDamaged(kFormat, "run-length channel data ends early");
        const uint8_t code = in[i++];
        if (code > 128) {
            const size_t count = code - 128u;
            if (i >= size || count > out.size() - o) ThrowDamaged(kFormat, "a run overruns its channel");
            std::memset(out.data() + o, in[i++], count);
            o += count;
        } else {
            const size_t count = code;
            // A code of 0 passes with nothing to copy; it has still used one input byte, so the
            // loop cannot stall.
            if (count > size - i || count > out.size() - o) ThrowDamaged(kFormat, "a run overruns its channel");
            std::memcpy(out.data() + o, in + i, count);
            i += count, o += count;
        }
    }
}

// Reads a channel block of a `width` x `height` picture.
Channel ReadChannel(ByteCursor& c, const Block& block, int width, int height, uint16_t compression) {
    c.Seek(block.start, "channel");
    const size_t chunkEnd = ChunkEnd(c, block, "channel information");
    const uint32_t packedSize = c.U32LE("channel information");
    const uint32_t size = c.U32LE("channel information");
    Channel channel;
    channel.bitmapType = c.U16LE("channel information");
    channel.channelType = c.U16LE("channel information");
    // The packed data starts where the chunk says it ends, not after the last field read here.
    c.Seek(chunkEnd, "channel information");
    if (packedSize > block.end - chunkEnd) ThrowDamaged(kFormat, "channel data overruns its block");
    const uint8_t* packed = c.Take(packedSize, "channel data");

    // Rows may be stored tightly or padded to a multiple of 4 bytes. A 5 x 2 channel may thus hold
    // 10 or 16 bytes; for widths divisible by 4 both sizes agree.
    const uint64_t plain = CheckedMul(width, height, kMaxImageBytes, "the Paint Shop Pro channel");
    const uint64_t padded =
        CheckedMul((static_cast<uint64_t>(width) + 3) / 4 * 4, height, kMaxImageBytes, "the Paint Shop Pro channel");
    if (size != plain && size != padded)
        ThrowDamaged(kFormat, "a channel holds " + std::to_string(size) + " bytes for a " + std::to_string(width) +
                                  " x " + std::to_string(height) + " picture");
    // zlib packs at most about 1:1032, run-length coding 2:127.
    if (size / kMaxUnpackRatio > packedSize + 1024u)
        ThrowDamaged(kFormat, "a channel unpacks to far more than it holds");
    // Allocated only after the size has been matched to the picture and weighed against the packed
    // length, so a tiny channel cannot demand a huge buffer.
    std::vector<uint8_t> data(size);
    switch (compression) {
        case kNone:
            if (packedSize != size) ThrowDamaged(kFormat, "an uncompressed channel has the wrong length");
            std::memcpy(data.data(), packed, size);
            break;
        case kRLE:
            UnpackRLE(packed, packedSize, data);
            break;
        case kLZ77: {
            // On entry outSize is the room available, on return the bytes written. A stream that
            // ends properly but short still gives Z_OK, hence the second comparison.
            uLongf outSize = size;
            if (uncompress(data.data(), &outSize, packed, packedSize) != Z_OK || outSize != size)
                ThrowDamaged(kFormat, "LZ77 channel data cannot be unpacked");
            break;
        }
        default:
            ThrowNotSupported(kFormat, "compression " + std::to_string(compression));
    }
    if (size == plain) {
        channel.samples = std::move(data);
    } else {
        // Drops the padding row by row, because ToPixels indexes samples as one unbroken run of
        // width x height.
        const size_t stride = (static_cast<size_t>(width) + 3) / 4 * 4;
        channel.samples.resize(plain);
        for (int y = 0; y < height; ++y)
            std::memcpy(channel.samples.data() + static_cast<size_t>(y) * width, data.data() + y * stride, width);
    }
    return channel;
}

// The colours follow the information chunk, 4 bytes each. More than 256 are refused, as a sample
// is one byte and could not address them.
PaletteLookup ReadPaletteBlock(ByteCursor& c, const Block& block) {
    c.Seek(block.start, "palette");
    const size_t chunkEnd = ChunkEnd(c, block, "palette");
    const uint32_t count = c.U32LE("palette");
    if (count > 256) ThrowDamaged(kFormat, "the palette holds " + std::to_string(count) + " colours");
    c.Seek(chunkEnd, "palette");
    PaletteLookup palette;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* q = c.Take(4, "palette");  // blue, green, red, unused
        palette.Add(q[2], q[1], q[0]);
    }
    return palette;
}

// Turns the channels of one bitmap into B,G,R,A pixels of width x height.
std::vector<uint8_t> ToPixels(const std::vector<Channel>& channels, const Picture& picture,
                              const PaletteLookup* palette, size_t count) {
    // Starts at zero, so a colour channel that is absent reads as 0. Every channel must hold at
    // least count samples, which ReadChannel ensures when given the same width and height.
    std::vector<uint8_t> rgba(count * 4, 0);
    bool haveColour = false, haveMask = false;
    for (const Channel& ch : channels) {
        if (ch.bitmapType == kTransparencyMask) {
            for (size_t i = 0; i < count; ++i) rgba[4 * i + 3] = ch.samples[i];
            haveMask = true;
        } else if (ch.bitmapType == kImageBitmap) {
            if (ch.channelType == kCompositeChannel) {
                for (size_t i = 0; i < count; ++i) {
                    uint8_t* px = &rgba[4 * i];
                    // Without a palette, or in a gray picture, the sample is itself the gray
                    // level. Otherwise it is an index, and one beyond the palette's end gives
                    // black.
                    if (picture.gray || !palette) {
                        px[0] = px[1] = px[2] = ch.samples[i];
                    } else {
                        const PaletteEntry& e = (*palette)[ch.samples[i]];
                        px[0] = e.Blue, px[1] = e.Green, px[2] = e.Red;
                    }
                }
            } else if (ch.channelType >= kRed && ch.channelType <= kBlue) {
                const int offset = 3 - ch.channelType;  // red goes to byte 2, blue to byte 0
                for (size_t i = 0; i < count; ++i) rgba[4 * i + offset] = ch.samples[i];
            }
            haveColour = true;
        }
    }
    if (!haveColour) ThrowDamaged(kFormat, "a bitmap has no colour channels");
    // With no mask the bitmap is fully opaque; without this step its zeroed alpha would make it
    // invisible.
    if (!haveMask)
        for (size_t i = 0; i < count; ++i) rgba[4 * i + 3] = 255;
    return rgba;
}

void CheckDepth(const Picture& p) {
    if (p.bitDepth != 8 && p.bitDepth != 24)
        ThrowNotSupported(kFormat, std::to_string(p.bitDepth) + "-bit pictures", Named::Several, "8 and 24 bits only");
}

// Holds the state of one decoding run. image_ must be filled before any composite or layer is
// read, and canvas_ must have image_'s size before BlendOver or Finish runs.
class Reader {
  public:
    explicit Reader(std::span<const uint8_t> file) : file_(file), c_(file.data(), file.size(), kFormat) {}

    Bitmap Read(bool& hasAlpha) {
        // The version numbers are the last 4 bytes of the 36-byte header, at offset 32.
        c_.Seek(kFileHeaderSize - 4, "file header");
        const uint16_t major = c_.U16LE("file header");
        c_.U16LE("file header");
        if (major < 4)
            ThrowNotSupported(kFormat, "format version " + std::to_string(major) + " (Paint Shop Pro 5 and older)");
        // Kept for later, so the attributes and palette may come anywhere at the top level. If
        // several palettes occur, the last one applies.
        std::vector<Block> layerStarts, banks;
        bool haveImage = false;
        ForEachBlock(c_, kFileHeaderSize, file_.size(), [&](const Block& b) {
            if (b.id == kImageBlock)
                ReadImageBlock(b), haveImage = true;
            else if (b.id == kColorBlock)
                palette_ = ReadPaletteBlock(c_, b);
            else if (b.id == kLayerStartBlock)
                layerStarts.push_back(b);
            else if (b.id == kCompositeBankBlock)
                banks.push_back(b);
        });
        if (!haveImage) ThrowDamaged(kFormat, "the image attributes block is missing");
        for (const Block& bank : banks)
            if (ReadCompositeBank(bank)) return Finish(hasAlpha);
        // Transparent black is the backdrop. If no layer is drawn, the result is a fully
        // transparent picture.
        canvas_.assign(static_cast<size_t>(image_.width) * image_.height * 4, 0);
        for (const Block& start : layerStarts)
            ForEachBlock(c_, start.start, start.end, [&](const Block& b) {
                if (b.id == kLayerBlock) ReadLayer(b);
            });
        return Finish(hasAlpha);
    }

  private:
    void ReadImageBlock(const Block& b) {
        c_.Seek(b.start, "image attributes");
        const size_t end = ChunkEnd(c_, b, "image attributes");
        const int32_t width = c_.I32LE("image attributes"), height = c_.I32LE("image attributes");
        c_.Skip(8 + 1, "image attributes");  // resolution and its unit
        image_.compression = c_.U16LE("image attributes");
        image_.bitDepth = c_.U16LE("image attributes");
        c_.Skip(2 + 4, "image attributes");  // plane count, colour count
        image_.gray = c_.U8("image attributes") != 0;
        c_.Seek(end, "image attributes");
        // The sizes go into image_ only after these checks, and canvas_ is allocated later still.
        // A picture of 20,000 x 10,000 pixels, for example, needs a file of at least 181,819
        // bytes.
        ValidateImageDimensions(width, height, "the Paint Shop Pro image");
        // Every pixel comes from channel data, so a large picture needs a file of some size.
        CheckPlausibleSize(uint64_t(width) * uint64_t(height), file_.size(), kMaxUnpackRatio, kFormat);
        CheckDepth(image_);
        image_.width = width, image_.height = height;
    }

    // The full-size pixel composite of a bank, when it has one.
    bool ReadCompositeBank(const Block& bank) {
        std::optional<Picture> attributes;
        bool done = false;
        c_.Seek(bank.start, "composite bank");
        const size_t first = ChunkEnd(c_, bank, "composite bank");
        ForEachBlock(c_, first, bank.end, [&](const Block& b) {
            // ForEachBlock cannot be stopped early, so once a composite is found the remaining
            // blocks are passed over; their headers are still checked.
            if (done) return;
            if (b.id == kCompositeAttributesBlock) {
                attributes = ReadAttributes(b);
            } else if (b.id == kCompositeImageBlock && attributes) {
                if (attributes->width == image_.width && attributes->height == image_.height) {
                    canvas_ = ReadBitmapChannels(b, *attributes);
                    done = true;
                }
                // Used up even when the size did not match, so that a later image block cannot
                // borrow attributes that belong to another.
                attributes.reset();
            }
        });
        return done;
    }

    // Returns the attributes of a pixel composite, or none for thumbnails and JPEG composites.
    std::optional<Picture> ReadAttributes(const Block& b) {
        c_.Seek(b.start, "composite attributes");
        const size_t end = ChunkEnd(c_, b, "composite attributes");
        Picture p;
        const int32_t width = c_.I32LE("composite attributes"), height = c_.I32LE("composite attributes");
        // Depth comes before compression here, the reverse of the image attributes block.
        p.bitDepth = c_.U16LE("composite attributes");
        p.compression = c_.U16LE("composite attributes");
        c_.Skip(2 + 4, "composite attributes");  // plane count, colour count
        const uint16_t type = c_.U16LE("composite attributes");
        c_.Seek(end, "composite attributes");
        // Tested before the size and depth checks, so that a thumbnail or JPEG composite is
        // skipped and the layers can still be used, instead of the whole file being refused.
        if (type != 0 || p.compression == kJPEG) return std::nullopt;
        ValidateImageDimensions(width, height, "the Paint Shop Pro composite");
        CheckDepth(p);
        p.width = width, p.height = height, p.gray = image_.gray;
        return p;
    }

    // A composite image block: its information chunk, a palette, then channels.
    std::vector<uint8_t> ReadBitmapChannels(const Block& b, const Picture& p) {
        c_.Seek(b.start, "composite image");
        const size_t first = ChunkEnd(c_, b, "composite image");
        std::vector<Channel> channels;
        std::optional<PaletteLookup> palette;
        ForEachBlock(c_, first, b.end, [&](const Block& sub) {
            if (sub.id == kColorBlock)
                palette = ReadPaletteBlock(c_, sub);
            else if (sub.id == kChannelBlock)
                channels.push_back(ReadChannel(c_, sub, p.width, p.height, p.compression));
        });
        // The composite's own palette wins over the file's. With neither, the null pointer makes
        // ToPixels treat single-channel samples as gray levels.
        const PaletteLookup* lookup = palette ? &*palette : (palette_ ? &*palette_ : nullptr);
        return ToPixels(channels, p, lookup, static_cast<size_t>(p.width) * p.height);
    }

    // Reads the layer's two leading chunks, then its channels, and blends the result onto canvas_.
    // Layers must be passed in from bottom to top, as each covers what is already there.
    void ReadLayer(const Block& b) {
        c_.Seek(b.start, "layer");
        const size_t infoEnd = ChunkEnd(c_, b, "layer information");
        c_.Skip(c_.U16LE("layer name"), "layer name");
        const uint8_t type = c_.U8("layer information");
        ReadRect(c_);  // the layer's bounds; the saved rectangle places the data
        const Rect32 saved = ReadRect(c_);
        const uint8_t opacity = c_.U8("layer information");
        c_.U8("layer information");  // blend mode: every layer is blended as normal
        const bool visible = c_.U8("layer information") != 0;
        c_.Seek(infoEnd, "layer information");
        // Only the length of this second chunk matters: the channel blocks begin where it ends.
        const size_t bitmapEnd = ChunkEnd(c_, b, "layer bitmap information");
        c_.Seek(bitmapEnd, "layer bitmap information");
        // Leaves before any channel is unpacked, so hidden or non-raster layers cost no decoding
        // and cannot fail on their channel data.
        if (type != kRasterLayer || !visible || opacity == 0) return;
        // Subtracted in 64 bits because the corners are arbitrary 32-bit values whose difference
        // may not fit in 32.
        const int64_t width = static_cast<int64_t>(saved.right) - saved.left;
        const int64_t height = static_cast<int64_t>(saved.bottom) - saved.top;
        if (width == 0 || height == 0) return;  // an empty layer
        ValidateImageDimensions(width, height, "a Paint Shop Pro layer");
        // Layers carry no depth, compression or gray flag that is read here; they take the
        // image's.
        Picture p = image_;
        p.width = static_cast<int>(width), p.height = static_cast<int>(height);
        std::vector<Channel> channels;
        ForEachBlock(c_, bitmapEnd, b.end, [&](const Block& sub) {
            if (sub.id == kChannelBlock) channels.push_back(ReadChannel(c_, sub, p.width, p.height, p.compression));
        });
        if (channels.empty()) return;
        const std::vector<uint8_t> layer =
            ToPixels(channels, p, palette_ ? &*palette_ : nullptr, static_cast<size_t>(p.width) * p.height);
        BlendOver(layer, p.width, p.height, saved.left, saved.top, opacity);
    }

    // Normal blending: the layer over what is below, with its opacity.
    void BlendOver(const std::vector<uint8_t>& layer, int width, int height, int64_t left, int64_t top,
                   uint8_t opacity) {
        // Clips the layer to the canvas on all four sides. With top at -3 the loop starts at row 3
        // of the layer, which lands on canvas row 0.
        for (int64_t y = std::max<int64_t>(0, -top); y < height && top + y < image_.height; ++y) {
            for (int64_t x = std::max<int64_t>(0, -left); x < width && left + x < image_.width; ++x) {
                const uint8_t* s = &layer[(static_cast<size_t>(y) * width + x) * 4];
                uint8_t* d = &canvas_[(static_cast<size_t>(top + y) * image_.width + left + x) * 4];
                // Mask and opacity multiply to the effective alpha. An opaque pixel at opacity 128
                // over opaque canvas gives sa 128, da 127 and outA 255, so colour 200 over 100
                // becomes 150.
                const unsigned sa = (s[3] * opacity + 127) / 255;
                // Leaves the canvas pixel untouched, and also keeps outA above zero for the
                // division below.
                if (sa == 0) continue;
                const unsigned da = d[3] * (255 - sa) / 255;  // what shows through, in 0..255
                const unsigned outA = sa + da;
                // Colours are not premultiplied, so they are averaged by weight and divided by
                // outA, with half of outA added to round. da never exceeds 255 - sa, which keeps
                // outA within a byte.
                for (int k = 0; k < 3; ++k) d[k] = static_cast<uint8_t>((s[k] * sa + d[k] * da + outA / 2) / outA);
                d[3] = static_cast<uint8_t>(outA);
            }
        }
    }

    // Needs canvas_ to hold width x height x 4 bytes in the bitmap's B,G,R,A order. The copy
    // covers every row of the uninitialised bitmap, while the alpha search stops at the first
    // pixel that is not opaque.
    Bitmap Finish(bool& hasAlpha) {
        Bitmap pixels = NewReaderBitmap(image_.width, image_.height, kFormat);
        hasAlpha = false;
        for (int y = 0; y < image_.height; ++y) {
            const uint8_t* in = &canvas_[static_cast<size_t>(y) * image_.width * 4];
            std::memcpy(pixels.ScanLine(y), in, static_cast<size_t>(image_.width) * 4);
            for (int x = 0; x < image_.width && !hasAlpha; ++x) hasAlpha = in[4 * x + 3] != 255;
        }
        return pixels;
    }

    std::span<const uint8_t> file_;
    ByteCursor c_;
    Picture image_;
    std::optional<PaletteLookup> palette_;
    std::vector<uint8_t> canvas_;
};

constexpr FormatExtension kExtensions[] = {
    {"psp", "Paint Shop Pro image"}, {"pfr", "Paint Shop Pro image"}, {"tub", "Paint Shop Pro image"}};

}  // namespace

const FormatDescriptor kPspFormat{.ClassName = "TPSPGraphic",
                                  .FormatName = kFormat,
                                  .Create = CreateGraphic<TPSPGraphic>,
                                  .Extensions = kExtensions,
                                  .CanRead = TPSPGraphic::CanRead,
                                  .RecognitionRank = 70};

// The length is tested first, so a short buffer is never read past its end. The version is not
// looked at: an older file is recognised here and then refused by Reader::Read with a clear
// message.
bool TPSPGraphic::CanRead(const uint8_t* bytes, size_t count) {
    return count >= kSignatureSize && std::memcmp(bytes, kSignature, kSignatureSize) == 0;
}

// A fresh Reader for each call, so no palette or canvas carries over from an earlier decode.
DecodedPicture TPSPGraphic::Decode(std::span<const uint8_t> file) {
    Reader reader(file);
    bool hasAlpha = false;
    Bitmap pixels = reader.Read(hasAlpha);
    return {std::move(pixels), hasAlpha, nullptr};
}

}  // namespace tamblor
