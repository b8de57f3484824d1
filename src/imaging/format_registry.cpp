// The format registry: the list in format_registry.def made into the arrays the
// format table reads. A new format adds its line there.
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

#include <iterator>
#include <string_view>

namespace tamblor {
namespace {

constexpr size_t kEveryExtension = SIZE_MAX;

#define TAMBLOR_REGISTERED(name, first, count) {&k##name##Format, first, count},
#define TAMBLOR_ADDED(name, first, count)
constexpr FormatRegistration kRegistrations[] = {
#include "imaging/format_registry.def"
};
#undef TAMBLOR_REGISTERED
#undef TAMBLOR_ADDED

#define TAMBLOR_REGISTERED(name, first, count)
#define TAMBLOR_ADDED(name, first, count) {&k##name##Format, first, count},
constexpr FormatRegistration kAddedRegistrations[] = {
#include "imaging/format_registry.def"
};
#undef TAMBLOR_REGISTERED
#undef TAMBLOR_ADDED

// The readers' names in list order, for counting them at compile time (by
// name: compilers differ on comparing the descriptors' addresses there).
#define TAMBLOR_REGISTERED(name, first, count) #name,
#define TAMBLOR_ADDED(name, first, count) #name,
constexpr std::string_view kRegisteredNames[] = {
#include "imaging/format_registry.def"
};
#undef TAMBLOR_REGISTERED
#undef TAMBLOR_ADDED

// How many readers the list registers (a reader may register twice).
constexpr size_t CountReaders() {
    size_t count = 0;
    for (size_t i = 0; i < std::size(kRegisteredNames); ++i) {
        bool seen = false;
        for (size_t j = 0; j < i; ++j) seen = seen || kRegisteredNames[j] == kRegisteredNames[i];
        if (!seen) ++count;
    }
    return count;
}

// The build counts the readers it finds in format_registry.def line by line
// (cmake/format_registry.cmake) and makes a fuzz target for each; a list the
// line reader misreads would leave readers without one.
#ifndef TAMBLOR_REGISTRY_LINES_FOUND
#error "TAMBLOR_REGISTRY_LINES_FOUND: the number of readers the build found in format_registry.def"
#endif
static_assert(CountReaders() == TAMBLOR_REGISTRY_LINES_FOUND,
              "format_registry.def: the build found another number of readers than the list registers; "
              "keep one registration per line");

}  // namespace

std::span<const FormatRegistration> FormatRegistrations() { return kRegistrations; }

std::span<const FormatRegistration> AddedFormatRegistrations() { return kAddedRegistrations; }

}  // namespace tamblor
