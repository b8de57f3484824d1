#include "imaging/format_table.h"

#include "formats/autodesk_reader.h"
#include "formats/bmp_reader.h"
#include "formats/cut_reader.h"
#include "formats/eps_reader.h"
#include "formats/ged_reader.h"
#include "formats/gif_reader.h"
#include "formats/ico_reader.h"
#include "formats/jpeg2000_reader.h"
#include "formats/metafile/metafile_reader.h"
#include "formats/ole_reader.h"
#include "formats/pcd_reader.h"
#include "formats/pcx_reader.h"
#include "formats/png_reader.h"
#include "formats/pnm_reader.h"
#include "formats/psd_reader.h"
#include "formats/psp_reader.h"
#include "formats/rla_reader.h"
#include "formats/sgi_reader.h"
#include "formats/targa_reader.h"
#include "formats/tiff_reader.h"
#include "formats/unsupported_reader.h"
#include "jpeg/jpeg_image.h"

namespace tamblor {
namespace {

template <typename T>
std::unique_ptr<Graphic> Make() {
    return std::make_unique<T>();
}

template <typename T>
constexpr GraphicClassInfo ClassInfo(const char* name) {
    return GraphicClassInfo{name, &Make<T>};
}

// One descriptor per reader class; the table and the list point at these.
constexpr GraphicClassInfo kBitmap = ClassInfo<TBMPGraphic>("TBitmap");
constexpr GraphicClassInfo kJPEGImage = ClassInfo<TJPEGImage>("TJPEGImage");
constexpr GraphicClassInfo kPNGObject = ClassInfo<TPNGObject>("TPNGObject");
constexpr GraphicClassInfo kGIFImage = ClassInfo<TGIFImage>("TGIFImage");
constexpr GraphicClassInfo kMetafile = ClassInfo<TMetafile>("TMetafile");
constexpr GraphicClassInfo kTargaGraphic = ClassInfo<TTargaGraphic>("TTargaGraphic");
constexpr GraphicClassInfo kJpeg2000Bitmap = ClassInfo<TJpeg2000Bitmap>("TJpeg2000Bitmap");
constexpr GraphicClassInfo kTIFFGraphic = ClassInfo<TTIFFGraphic>("TTIFFGraphic");
constexpr GraphicClassInfo kPCXGraphic = ClassInfo<TPCXGraphic>("TPCXGraphic");
constexpr GraphicClassInfo kIcon = ClassInfo<TIcon>("TIcon");
constexpr GraphicClassInfo kOleGraphic = ClassInfo<TOleGraphic>("TOleGraphic");
constexpr GraphicClassInfo kEPSGraphic = ClassInfo<TEPSGraphic>("TEPSGraphic");
constexpr GraphicClassInfo kRLAGraphic = ClassInfo<TRLAGraphic>("TRLAGraphic");
constexpr GraphicClassInfo kSGIGraphic = ClassInfo<TSGIGraphic>("TSGIGraphic");
constexpr GraphicClassInfo kPSDGraphic = ClassInfo<TPSDGraphic>("TPSDGraphic");
constexpr GraphicClassInfo kPPMGraphic = ClassInfo<TPPMGraphic>("TPPMGraphic");
constexpr GraphicClassInfo kAutodeskGraphic = ClassInfo<TAutodeskGraphic>("TAutodeskGraphic");
constexpr GraphicClassInfo kPCDGraphic = ClassInfo<TPCDGraphic>("TPCDGraphic");
constexpr GraphicClassInfo kGIFGraphic = ClassInfo<TGIFGraphic>("TGIFGraphic");
constexpr GraphicClassInfo kCUTGraphic = ClassInfo<TCUTGraphic>("TCUTGraphic");
constexpr GraphicClassInfo kPSPGraphic = ClassInfo<TPSPGraphic>("TPSPGraphic");
constexpr GraphicClassInfo kPNGGraphic = ClassInfo<TPNGGraphic>("TPNGGraphic");
constexpr GraphicClassInfo kGEDGraphic = ClassInfo<TGEDGraphic>("TGEDGraphic");

struct TableEntry {
    const char* extension;
    TGraphicClass graphicClass;
};

// The program's own table, tested in this order.
constexpr TableEntry kExtensionTable[] = {
    {".bmp", &kBitmap},         {".jpg", &kJPEGImage},      {".jpeg", &kJPEGImage},     {".png", &kPNGObject},
    {".gif", &kGIFImage},       {".emf", &kMetafile},       {".wmf", &kMetafile},       {".tga", &kTargaGraphic},
    {".jp2", &kJpeg2000Bitmap}, {".j2k", &kJpeg2000Bitmap}, {".jpc", &kJpeg2000Bitmap}, {".tif", &kTIFFGraphic},
    {".tiff", &kTIFFGraphic},   {".pcx", &kPCXGraphic},     {".ico", &kIcon},
};

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameTextIgnoringCase(const std::string& a, const char* b) {
    size_t i = 0;
    for (; i < a.size() && b[i]; ++i)
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    return i == a.size() && !b[i];
}

}  // namespace

std::string ExtensionOfPath(const std::filesystem::path& path) {
    const std::string& text = path.native();
    const size_t pos = text.find_last_of("./");
    if (pos == std::string::npos || text[pos] != '.') return std::string();
    return text.substr(pos);
}

TGraphicClass GraphicClassForExtension(const std::filesystem::path& path) {
    const std::string extension = ExtensionOfPath(path);
    TGraphicClass result = nullptr;
    for (const TableEntry& entry : kExtensionTable)
        if (SameTextIgnoringCase(extension, entry.extension)) result = entry.graphicClass;
    return result;
}

const std::vector<RegisteredFormat>& RegisteredFormats() {
    // The order is the registration order at start-up; later entries supersede
    // earlier ones of the same extension.
    static const std::vector<RegisteredFormat> formats = {
        {"", "OLE picture", &kOleGraphic},
        {"bmp", "Windows bitmap", &kBitmap},
        {"ico", "Windows icon", &kIcon},
        {"wmf", "Windows metafile", &kMetafile},
        {"emf", "Enhanced metafile", &kMetafile},
        {"jfif", "JPEG image", &kJPEGImage},
        {"jpg", "JPEG image", &kJPEGImage},
        {"jpe", "JPEG image", &kJPEGImage},
        {"jpeg", "JPEG image", &kJPEGImage},
        {"msk", "Windows bitmap", &kBitmap},
        {"rle", "Run-length encoded Windows bitmap", &kBitmap},
        {"dib", "Device independent bitmap", &kBitmap},
        {"tga", "Targa image", &kTargaGraphic},
        {"vst", "Targa image", &kTargaGraphic},
        {"vda", "Targa image", &kTargaGraphic},
        {"win", "Targa image", &kTargaGraphic},
        {"icb", "Targa image", &kTargaGraphic},
        {"tif", "TIFF image", &kTIFFGraphic},
        {"tiff", "TIFF image", &kTIFFGraphic},
        {"fax", "TIFF fax image", &kTIFFGraphic},
        {"eps", "Encapsulated PostScript image", &kEPSGraphic},
        {"pcx", "PCX image", &kPCXGraphic},
        {"pcc", "PCX image", &kPCXGraphic},
        {"scr", "PCX image", &kPCXGraphic},
        {"rpf", "RLA/RPF image", &kRLAGraphic},
        {"rla", "RLA image", &kRLAGraphic},
        {"sgi", "SGI image", &kSGIGraphic},
        {"rgba", "SGI image", &kSGIGraphic},
        {"rgb", "SGI image", &kSGIGraphic},
        {"bw", "SGI image", &kSGIGraphic},
        {"psd", "Photoshop document", &kPSDGraphic},
        {"pdd", "Photoshop document", &kPSDGraphic},
        {"ppm", "Portable pixmap", &kPPMGraphic},
        {"pgm", "Portable graymap", &kPPMGraphic},
        {"pbm", "Portable bitmap", &kPPMGraphic},
        {"cel", "Autodesk cel image", &kAutodeskGraphic},
        {"pic", "Autodesk picture", &kAutodeskGraphic},
        {"pcd", "PCD image", &kPCDGraphic},
        {"gif", "GIF image", &kGIFGraphic},
        {"cut", "CUT image", &kCUTGraphic},
        {"psp", "Paint Shop Pro image", &kPSPGraphic},
        {"pfr", "Paint Shop Pro image", &kPSPGraphic},
        {"tub", "Paint Shop Pro image", &kPSPGraphic},
        {"png", "PNG image", &kPNGGraphic},
        {"ged", "Arts & Letters GED image", &kGEDGraphic},
        {"jp2", "JPEG 2000 image", &kJpeg2000Bitmap},
        {"j2k", "JPEG 2000 codestream", &kJpeg2000Bitmap},
        {"jpc", "JPEG 2000 codestream", &kJpeg2000Bitmap},
        {"gif", "GIF image", &kGIFImage},
        {"png", "Portable Network Graphics", &kPNGObject},
    };
    return formats;
}

TGraphicClass FindRegisteredClass(const std::string& extension) {
    std::string wanted = extension;
    for (char& c : wanted) c = AsciiLower(c);
    const auto& formats = RegisteredFormats();
    for (auto it = formats.rbegin(); it != formats.rend(); ++it)
        if (wanted == it->Extension) return it->Class;
    return nullptr;
}

std::string RegisteredFormatMask() {
    std::string mask;
    const auto& formats = RegisteredFormats();
    for (auto it = formats.rbegin(); it != formats.rend(); ++it) {
        if (!*it->Extension) continue;
        if (!mask.empty()) mask += ';';
        mask += "*.";
        mask += it->Extension;
    }
    return mask;
}

bool IsImageFile(const std::filesystem::path& path) {
    std::string extension = ExtensionOfPath(path);
    if (extension.empty()) return false;
    std::string mask = RegisteredFormatMask();
    for (char& c : extension) c = AsciiUpper(c);
    for (char& c : mask) c = AsciiUpper(c);
    return mask.find(extension) != std::string::npos;
}

}  // namespace tamblor
