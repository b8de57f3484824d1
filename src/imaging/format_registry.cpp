// The format registry: every reader the program knows, in the order they are
// registered at start-up. Everything else about the formats (the program's own
// extension table, the registered-format list and its mask, content
// recognition, the loading rules, the fuzz targets) is read from the readers'
// descriptors through this list; a new format adds its line here.
//
// One line per registration, "{&k<Name>Format}" or, for a reader whose names
// are registered in two places, "{&k<Name>Format, <first>, <count>}" for a part
// of its extensions. The build reads the <Name>s from these lines (one fuzz
// target each), so keep one registration per line.
#include "formats/autodesk_reader.h"
#include "formats/avif_reader.h"
#include "formats/bmp_reader.h"
#include "formats/cut_reader.h"
#include "formats/eps_reader.h"
#include "formats/ged_reader.h"
#include "formats/gif_reader.h"
#include "formats/heif_reader.h"
#include "formats/ico_reader.h"
#include "formats/jpeg2000_reader.h"
#include "formats/jxl_reader.h"
#include "formats/metafile/metafile_reader.h"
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
#include "formats/webp_reader.h"
#include "imaging/format_table.h"
#include "imaging/recognising_reader.h"
#include "jpeg/jpeg_image.h"

namespace tamblor {
namespace {

// Later registrations of an extension supersede earlier ones.
constexpr FormatRegistration kRegistrations[] = {
    {&kRecognisingFormat},
    {&kBmpFormat, 0, 1},
    {&kIcoFormat},
    {&kMetafileFormat},
    {&kJpegFormat},
    {&kBmpFormat, 1, 3},
    {&kTargaFormat},
    {&kTiffFormat},
    {&kEpsFormat},
    {&kPcxFormat},
    {&kRlaFormat},
    {&kSgiFormat},
    {&kPsdFormat},
    {&kPnmFormat, 0, 3},
    {&kAutodeskFormat},
    {&kPcdFormat},
    {&kGifGraphicFormat},
    {&kCutFormat},
    {&kPspFormat},
    {&kPngGraphicFormat},
    {&kGedFormat},
    {&kJpeg2000Format, 0, 3},
    {&kGifFormat},
    {&kPngFormat},
};

// Formats read beyond the original list: image files everywhere, but the
// registered-format list and its mask above stay as they are.
constexpr FormatRegistration kAddedRegistrations[] = {
    {&kHeifFormat},
    {&kAvifFormat},
    {&kWebpFormat},
    {&kJxlFormat},
    {&kPnmFormat, 3, 2},
    {&kJpeg2000Format, 3, 2},
};

}  // namespace

std::span<const FormatRegistration> FormatRegistrations() { return kRegistrations; }

std::span<const FormatRegistration> AddedFormatRegistrations() { return kAddedRegistrations; }

}  // namespace tamblor
