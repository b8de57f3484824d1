// Which files are images and which reader reads them: the path extension rule,
// the extension table, the registered-format list, its mask, IsImageFile and
// content recognition, all read from the format registry. The golden tables
// below pin what the registry must give.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "formats/unsupported_reader.h"
#include "graphics/errors.h"
#include "graphics/stream.h"
#include "imaging/format_table.h"
#include "imaging/output_names.h"

using namespace tamblor;

namespace {

// A null class pointer means that no reader was found. Giving it the text "(none)" lets the tables
// below hold hits and misses in one column of strings.
std::string NameOf(TGraphicClass graphicClass) { return graphicClass ? graphicClass->ClassName : "(none)"; }

}  // namespace

// The result keeps its dot, so "x." gives "." while a path without an extension gives "". A dot in
// a directory name does not count: "/a.b/photo" has its last dot before the last slash and gives
// "".
TEST(ExtractFileExtension, LastDotWithNoSlashAfterIt) {
    const std::pair<const char*, const char*> cases[] = {
        {"/a.b/photo.JPG", ".JPG"},
        {"/a.b/photo", ""},
        {"photo", ""},
        {"C:/img.d/readme", ""},
        {"archive.tar.gz", ".gz"},
        {"x.", "."},
        {".g", ".g"},
        {"dir.x/", ""},
        {"", ""},
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(ExtractFileExtension(path), expected) << path;
}

// The path lookup ignores case but compares the whole extension, so ".jp" and ".jpgx" both miss.
// Extensions such as .jpe, .jfif, .dib and .fax are in the registered list yet find nothing here,
// because this lookup does not fall back on that list.
TEST(GraphicClassForExtension, OwnTableOnly) {
    const std::pair<const char*, const char*> cases[] = {
        {"photo.JPG", "TJPEGImage"},  {"photo.Jpg", "TJPEGImage"},  {"/x/photo.jpg", "TJPEGImage"},
        {"photo.jpeg", "TJPEGImage"}, {"photo.jpe", "(none)"},      {"photo.jfif", "(none)"},
        {"a.bmp", "TBitmap"},         {"a.dib", "(none)"},          {"a.png", "TPNGObject"},
        {"a.GIF", "TGIFImage"},       {"a.emf", "TMetafile"},       {"a.wmf", "TMetafile"},
        {"a.tga", "TTargaGraphic"},   {"a.jp2", "TJpeg2000Bitmap"}, {"a.j2k", "TJpeg2000Bitmap"},
        {"a.jpc", "TJpeg2000Bitmap"}, {"scan.tif", "TTIFFGraphic"}, {"scan.tiff", "TTIFFGraphic"},
        {"scan.fax", "(none)"},       {"a.pcx", "TPCXGraphic"},     {"a.ico", "TIcon"},
        {"notes.txt", "(none)"},      {"photo", "(none)"},          {"/a.jpg/photo", "(none)"},
        {"photo.jpgx", "(none)"},     {"photo.jp", "(none)"},
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(NameOf(GraphicClassForExtension(path)), expected) << path;
}

// Position matters because a lookup by extension takes the last match. gif stands at 39
// (TGIFGraphic) and 49 (TGIFImage), png at 44 (TPNGGraphic) and 50 (TPNGObject), so swapping
// either pair would change which reader is used.
TEST(RegisteredFormats, ExactOrder) {
    const char* expected[] = {
        ":TOleGraphic",         "bmp:TBitmap",          "ico:TIcon",           "wmf:TMetafile",     "emf:TMetafile",
        "jfif:TJPEGImage",      "jpg:TJPEGImage",       "jpe:TJPEGImage",      "jpeg:TJPEGImage",   "msk:TBitmap",
        "rle:TBitmap",          "dib:TBitmap",          "tga:TTargaGraphic",   "vst:TTargaGraphic", "vda:TTargaGraphic",
        "win:TTargaGraphic",    "icb:TTargaGraphic",    "tif:TTIFFGraphic",    "tiff:TTIFFGraphic", "fax:TTIFFGraphic",
        "eps:TEPSGraphic",      "pcx:TPCXGraphic",      "pcc:TPCXGraphic",     "scr:TPCXGraphic",   "rpf:TRLAGraphic",
        "rla:TRLAGraphic",      "sgi:TSGIGraphic",      "rgba:TSGIGraphic",    "rgb:TSGIGraphic",   "bw:TSGIGraphic",
        "psd:TPSDGraphic",      "pdd:TPSDGraphic",      "ppm:TPPMGraphic",     "pgm:TPPMGraphic",   "pbm:TPPMGraphic",
        "cel:TAutodeskGraphic", "pic:TAutodeskGraphic", "pcd:TPCDGraphic",     "gif:TGIFGraphic",   "cut:TCUTGraphic",
        "psp:TPSPGraphic",      "pfr:TPSPGraphic",      "tub:TPSPGraphic",     "png:TPNGGraphic",   "ged:TGEDGraphic",
        "jp2:TJpeg2000Bitmap",  "j2k:TJpeg2000Bitmap",  "jpc:TJpeg2000Bitmap", "gif:TGIFImage",     "png:TPNGObject",
    };
    const auto& formats = RegisteredFormats();
    // This must stop the test on a mismatch: the loop indexes the expected array by the registry's
    // size and would read past its end if the registry were longer.
    ASSERT_EQ(formats.size(), std::size(expected));
    for (size_t i = 0; i < formats.size(); ++i)
        EXPECT_EQ(std::string(formats[i].Extension) + ":" + formats[i].Class->ClassName, expected[i])
            << "position " << i + 1;
}

// Both the order and the content of the table are pinned. Its extensions carry the dot, unlike
// those of the registered list.
TEST(GraphicClassForExtension, TheOwnTableIsExactlyTheseFifteen) {
    const std::pair<const char*, const char*> expected[] = {
        {".bmp", "TBitmap"},         {".ico", "TIcon"},       {".wmf", "TMetafile"},       {".emf", "TMetafile"},
        {".jpg", "TJPEGImage"},      {".jpeg", "TJPEGImage"}, {".tga", "TTargaGraphic"},   {".tif", "TTIFFGraphic"},
        {".tiff", "TTIFFGraphic"},   {".pcx", "TPCXGraphic"}, {".jp2", "TJpeg2000Bitmap"}, {".j2k", "TJpeg2000Bitmap"},
        {".jpc", "TJpeg2000Bitmap"}, {".gif", "TGIFImage"},   {".png", "TPNGObject"},
    };
    const std::vector<std::string> own = OwnTableExtensions();
    ASSERT_EQ(own.size(), std::size(expected));
    for (size_t i = 0; i < own.size(); ++i) {
        EXPECT_EQ(own[i], expected[i].first) << "entry " << i + 1;
        // Each entry is put through the public path lookup as a file name, such as "a.bmp", so the
        // listed extensions and the lookup cannot drift apart.
        EXPECT_EQ(NameOf(GraphicClassForExtension("a" + own[i])), expected[i].second) << own[i];
    }
}

// The texts stand in the same order as the entries in ExactOrder. They belong to the entry and not
// to the class: TBitmap is "Windows bitmap" for bmp and msk, but has texts of its own for rle and
// dib.
TEST(RegisteredFormats, DescriptionsAsRegistered) {
    const char* expected[] = {
        "OLE picture",
        "Windows bitmap",
        "Windows icon",
        "Windows metafile",
        "Enhanced metafile",
        "JPEG image",
        "JPEG image",
        "JPEG image",
        "JPEG image",
        "Windows bitmap",
        "Run-length encoded Windows bitmap",
        "Device independent bitmap",
        "Targa image",
        "Targa image",
        "Targa image",
        "Targa image",
        "Targa image",
        "TIFF image",
        "TIFF image",
        "TIFF fax image",
        "Encapsulated PostScript image",
        "PCX image",
        "PCX image",
        "PCX image",
        "RLA/RPF image",
        "RLA image",
        "SGI image",
        "SGI image",
        "SGI image",
        "SGI image",
        "Photoshop document",
        "Photoshop document",
        "Portable pixmap",
        "Portable graymap",
        "Portable bitmap",
        "Autodesk cel image",
        "Autodesk picture",
        "PCD image",
        "GIF image",
        "CUT image",
        "Paint Shop Pro image",
        "Paint Shop Pro image",
        "Paint Shop Pro image",
        "PNG image",
        "Arts & Letters GED image",
        "JPEG 2000 image",
        "JPEG 2000 codestream",
        "JPEG 2000 codestream",
        "GIF image",
        "Portable Network Graphics",
    };
    const auto& formats = RegisteredFormats();
    ASSERT_EQ(formats.size(), std::size(expected));
    for (size_t i = 0; i < formats.size(); ++i)
        EXPECT_STREQ(formats[i].Description, expected[i]) << "position " << i + 1;
}

// The order content recognition tries the readers in: long fixed signatures
// first. Targa and CUT files have no signature and are never recognised; the
// placeholders and GED read nothing.
TEST(ReadersByContent, OrderOfTheMagicTests) {
    // Where a file would pass two tests, the earlier reader gets it, so a new reader's place is
    // part of its behaviour. TAVIFGraphic, THEIFGraphic, TWebPGraphic and TJXLGraphic stand here
    // although the registered extension list has no entry for them.
    const char* expected[] = {"TPNGObject",   "TGIFImage",       "TJPEGImage",   "TTIFFGraphic", "TAVIFGraphic",
                              "THEIFGraphic", "TJpeg2000Bitmap", "TWebPGraphic", "TJXLGraphic",  "TPSDGraphic",
                              "TPSPGraphic",  "TEPSGraphic",     "TPCDGraphic",  "TSGIGraphic",  "TAutodeskGraphic",
                              "TBitmap",      "TIcon",           "TPCXGraphic",  "TPPMGraphic",  "TMetafile",
                              "TRLAGraphic"};
    const auto& readers = ReadersByContent();
    ASSERT_EQ(readers.size(), std::size(expected));
    for (size_t i = 0; i < readers.size(); ++i) EXPECT_STREQ(readers[i]->ClassName, expected[i]) << "place " << i + 1;
}

// The loading rules the descriptors carry, and every reader once in the registry.
TEST(RegisteredReaders, LoadingRulesFromTheDescriptors) {
    // One pass gathers the names of the readers that carry each rule. Comparing whole vectors
    // afterwards catches a reader that gains a rule as well as one that loses it.
    std::vector<std::string> names, icons, sourcePath, markedColour;
    for (TGraphicClass reader : RegisteredReaders()) {
        names.push_back(reader->ClassName);
        if (reader->Draw == DrawRule::Icon) icons.push_back(reader->ClassName);
        if (reader->GiveSourcePath) sourcePath.push_back(reader->ClassName);
        if (reader->MarkedTransparentColor) markedColour.push_back(reader->ClassName);
        // The graphic a descriptor creates must lead back to that same descriptor. The pointers
        // are compared, so a second descriptor with an equal name would not pass. The temporary
        // graphic lives until the end of the statement.
        EXPECT_EQ(GraphicClassOf(*reader->Create()), reader) << reader->ClassName;
    }
    // The registered list names 23 different classes, and the four that only ReadersByContent adds
    // bring the total to 27. A new reader changes this number.
    EXPECT_EQ(names.size(), 27u);
    EXPECT_EQ(icons, std::vector<std::string>{"TIcon"});
    EXPECT_EQ(sourcePath, std::vector<std::string>{"TCUTGraphic"});
    EXPECT_EQ(markedColour, std::vector<std::string>{"TPNGObject"});
}

// The loop runs over entries, not classes, so a class with several extensions is created once for
// each. A new graphic must be empty until something is loaded into it.
TEST(RegisteredFormats, EveryClassMakesAGraphicOfItsName) {
    for (const RegisteredFormat& format : RegisteredFormats()) {
        std::unique_ptr<Graphic> graphic = format.Class->Create();
        // A null result has to end the test here, since the next checks dereference the pointer.
        ASSERT_TRUE(graphic);
        EXPECT_STREQ(graphic->ClassName(), format.Class->ClassName) << format.Extension;
        EXPECT_TRUE(graphic->Empty());
    }
}

// Extensions are given without a dot here, so ".png" finds nothing. The empty string is a real
// key: it matches the first entry, whose extension is empty, and gives TOleGraphic, not a null
// class.
TEST(RegisteredFormats, LookupIsCaseBlindAndTheLastRegistrationWins) {
    const std::pair<const char*, const char*> cases[] = {
        {"gif", "TGIFImage"},   {"png", "TPNGObject"},   {"PNG", "TPNGObject"}, {"jpe", "TJPEGImage"},
        {"JFIF", "TJPEGImage"}, {"fax", "TTIFFGraphic"}, {"dib", "TBitmap"},    {"bw", "TSGIGraphic"},
        {"txt", "(none)"},      {"", "TOleGraphic"},     {".png", "(none)"},
    };
    for (const auto& [extension, expected] : cases)
        EXPECT_EQ(NameOf(FindRegisteredClass(extension)), expected) << extension;
}

// The mask runs through the registered list backwards, so the last registration comes first.
// Extensions registered twice, gif and png, appear twice, and the entry with the empty extension
// adds no pattern.
TEST(RegisteredFormatMask, StartEndAndPieces) {
    const std::string mask = RegisteredFormatMask();
    EXPECT_EQ(mask,
              "*.png;*.gif;*.jpc;*.j2k;*.jp2;*.ged;*.png;*.tub;*.pfr;*.psp;*.cut;*.gif;*.pcd;*.pic;*.cel;*.pbm;"
              "*.pgm;*.ppm;*.pdd;*.psd;*.bw;*.rgb;*.rgba;*.sgi;*.rla;*.rpf;*.scr;*.pcc;*.pcx;*.eps;*.fax;*.tiff;"
              "*.tif;*.icb;*.win;*.vda;*.vst;*.tga;*.dib;*.rle;*.msk;*.jpeg;*.jpe;*.jpg;*.jfif;*.emf;*.wmf;*.ico;"
              "*.bmp");
    const std::string start = "*.png;*.gif;*.jpc;*.j2k;*.jp2;*.ged;*.png;*.tub";
    const std::string end = "*.jfif;*.emf;*.wmf;*.ico;*.bmp";
    EXPECT_EQ(mask.substr(0, start.size()), start);
    // The sizes are unsigned, so without this check the subtraction below would wrap round for a
    // mask shorter than the expected end.
    ASSERT_GE(mask.size(), end.size());
    EXPECT_EQ(mask.substr(mask.size() - end.size()), end);
    // Patterns are one more than the semicolons between them: 48 separators make 49 patterns,
    // which is the 50 entries less the one with an empty extension.
    EXPECT_EQ(std::count(mask.begin(), mask.end(), ';') + 1, 49);
    EXPECT_EQ(mask.find(";;"), std::string::npos);
}

// The dotted extension is searched for inside the mask text, so a mere beginning is enough: ".jp"
// is found in "*.jpc" and "." in any pattern. ".pngx" is not found, as a semicolon follows ".png"
// there. An empty extension must be refused separately, because an empty string is a substring of
// every text.
TEST(IsImageFile, CaseBlindSubstringOfTheMask) {
    const std::pair<const char*, bool> cases[] = {
        {"photo.jpg", true},
        {"x.PNG", true},
        {"x.jp", true},
        {".g", true},
        {"x.g", true},
        {"photo.jfif", true},
        {"scan.fax", true},
        {"a.Tub", true},
        {"x.", true},
        {"notes.txt", false},
        {"photo", false},
        {"C:/img.d/readme", false},
        {"/home/u/a.png/readme", false},
        {"x.pngx", false},
        {"x.bmpp", false},
        {"x.jpgg", false},
        {"", false},
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(IsImageFile(path), expected) << path;
}

namespace {
// The test below shows where each value ends up: the first is the reader's ClassName, the second
// and third go into the error message, and the last is what Transparent answers.
constexpr UnsupportedFormat kSketchFormat{"TSketchGraphic", "Sketch", ".sk, .skt", true};
}  // namespace

TEST(UnsupportedReader, NamesTheFormatAndItsExtensions) {
    const std::pair<Graphic*, const char*> cases[] = {
        {new UnsupportedReader<kSketchFormat>, "Sketch files (.sk, .skt) are not readable yet"},
        {new TGIFGraphic, "GIF files (.gif) are not readable yet"},
    };
    // The table holds raw pointers because a unique_ptr cannot be copied out of an initializer
    // list. Each turn takes ownership first, before anything can throw.
    for (const auto& [raw, expected] : cases) {
        std::unique_ptr<Graphic> graphic(raw);
        // The stream stays empty, so the expected message must come from the format's own
        // description and not from anything read.
        MemoryStream stream;
        try {
            graphic->LoadFromStream(stream);
            ADD_FAILURE() << "no error for " << graphic->ClassName();
        } catch (const EInvalidGraphic& e) {
            EXPECT_STREQ(e.what(), expected);
        }
    }
    // Apart from loading, such a reader answers like any other graphic. TPNGGraphic shows that the
    // transparency answer differs from format to format.
    UnsupportedReader<kSketchFormat> sketch;
    EXPECT_STREQ(sketch.ClassName(), "TSketchGraphic");
    EXPECT_TRUE(sketch.Transparent());
    EXPECT_TRUE(sketch.Empty());
    EXPECT_FALSE(TPNGGraphic().Transparent());
}
