// The image view's placement rule, the spin box rules and the bitmap-to-image
// conversion, without the main window.
#include <QApplication>
#include <QFocusEvent>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

#include "controls/spin_edit.h"
#include "controls/image_view.h"
#include "controls/bitmap_qimage.h"
#include "graphics/bitmap.h"

using namespace tamblor;

using tamblor::Bitmap;
using tamblor::PixelFormat;
using tamblor::Rect;

// Lets a Rect travel inside a QVariant, which addColumn<Rect> and QFETCH(Rect) below need. The
// macro specialises a Qt template, so it has to stay at global scope, outside the unnamed
// namespace.
Q_DECLARE_METATYPE(Rect)

namespace {

// The range goes in before the value because SetValue clamps to the range in force. The lower
// bound is 0 in each test.
std::unique_ptr<TSpinEdit> MakeSpin(int maxValue, int increment, int value) {
    auto spin = std::make_unique<TSpinEdit>();
    spin->SetRange(0, maxValue);
    spin->SetIncrement(increment);
    spin->SetValue(value);
    return spin;
}

// Writes straight into the inner line edit, so no key event is sent and the key filter has no say.
// That is how the tests put in text such as "abc" that typing would refuse.
void SetText(TSpinEdit& spin, const QString& text) { spin.findChild<QLineEdit*>()->setText(text); }

}  // namespace

// There are no shared members: each slot builds its own controls. The default locale is the one
// global state a slot changes, and that slot puts it back.
class ControlsTest : public QObject {
    Q_OBJECT

  private slots:
    // QtTest pairs this slot with viewRect by the _data suffix and runs viewRect once for each
    // row, so the two names must change together.
    void viewRect_data();
    void viewRect();
    void viewRectOfWidgetFollowsPictureAndSize();
    void spinSetValueClamps();
    void spinTypingAcceptsOnlyNumberKeys();
    void spinTypingFollowsLocaleDecimalSeparator();
    void spinArrowsStepByIncrement();
    void spinValueReadsTextByTheIntegerRule_data();
    void spinValueReadsTextByTheIntegerRule();
    void spinFocusLossClampsOutOfRangeText();
    void bitmapToImageConvertsEveryFormat();
    void scaleForViewAveragesBlocks();
};

// w and h are the picture, cw and ch the client area. Right and Bottom are exclusive. In the first
// row the width becomes 505, the height 505 * 500 / 1000 = 252 after truncation, and the top (310
// - 252) / 2 = 29, hence the bottom 281.
void ControlsTest::viewRect_data() {
    QTest::addColumn<int>("w");
    QTest::addColumn<int>("h");
    QTest::addColumn<int>("cw");
    QTest::addColumn<int>("ch");
    QTest::addColumn<bool>("stretch");
    QTest::addColumn<bool>("proportional");
    QTest::addColumn<bool>("center");
    QTest::addColumn<Rect>("expected");
    // The worked examples (client area 505 x 310, proportional and centred).
    QTest::newRow("1000x500") << 1000 << 500 << 505 << 310 << false << true << true << Rect{0, 29, 505, 281};
    // Here the height is the limit: 310 * 640 / 480 truncates to 413, and (505 - 413) / 2 gives
    // the left edge 46.
    QTest::newRow("640x480") << 640 << 480 << 505 << 310 << false << true << true << Rect{46, 0, 459, 310};
    // Proportional without stretch does not enlarge: the picture keeps 200 x 100 and is just
    // centred.
    QTest::newRow("200x100 smaller") << 200 << 100 << 505 << 310 << false << true << true << Rect{152, 105, 352, 205};
    // An empty picture yields a rectangle of no size at the centre of the client area, not one at
    // the origin.
    QTest::newRow("empty") << 0 << 0 << 505 << 310 << false << true << true << Rect{252, 155, 252, 155};
    // Without proportional and stretch the picture keeps its size, so centring gives negative
    // edges: (505 - 800) / 2 truncates to -147.
    QTest::newRow("800x600 actual size overhangs")
        << 800 << 600 << 505 << 310 << false << false << true << Rect{-147, -145, 653, 455};
    // Extended precision: 300 * (100/600) lies a hair below 50 and truncates to 49.
    QTest::newRow("100x600 in 505x300") << 100 << 600 << 505 << 300 << false << true << true << Rect{228, 0, 277, 300};
    // Edge cases.
    QTest::newRow("empty stretched fills") << 0 << 0 << 505 << 310 << true << false << true << Rect{0, 0, 505, 310};
    // With no width or height there is no ratio to keep, so proportional has no effect and the
    // whole client area is filled.
    QTest::newRow("empty stretched proportional fills")
        << 0 << 0 << 505 << 310 << true << true << true << Rect{0, 0, 505, 310};
    QTest::newRow("as wide as the view: not scaled")
        << 505 << 100 << 505 << 310 << false << true << true << Rect{0, 105, 505, 205};
    QTest::newRow("as high as the view: not scaled")
        << 100 << 310 << 505 << 310 << false << true << true << Rect{202, 0, 302, 310};
    QTest::newRow("square larger: portrait branch")
        << 1000 << 1000 << 505 << 310 << false << true << true << Rect{97, 0, 407, 310};
    QTest::newRow("tall landscape client")
        << 300 << 900 << 505 << 310 << false << true << true << Rect{201, 0, 304, 310};
    // Needs two fits. Height first: 800 high would be 720 wide, more than the 100 there is. So the
    // width sets the scale: 100 wide, 100 * 1000 / 900 = 111 high, top (800 - 111) / 2 = 344.
    QTest::newRow("portrait wider than view after fit")
        << 900 << 1000 << 100 << 800 << false << true << true << Rect{0, 344, 100, 455};
    // The mirror case: 800 wide would be 720 high, so the height 100 decides and the width becomes
    // 111.
    QTest::newRow("landscape higher than view after fit")
        << 1000 << 900 << 800 << 100 << false << true << true << Rect{344, 0, 455, 100};
    QTest::newRow("stretch without proportional")
        << 10 << 10 << 505 << 310 << true << false << true << Rect{0, 0, 505, 310};
    // Stretch lifts the limit on enlarging while proportional keeps the 2 : 1 shape, which gives
    // the same rectangle as the 1000x500 row.
    QTest::newRow("stretch proportional enlarges")
        << 10 << 5 << 505 << 310 << true << true << true << Rect{0, 29, 505, 281};
    QTest::newRow("not centred") << 1000 << 500 << 505 << 310 << false << true << false << Rect{0, 0, 505, 252};
    // (505 - 508) / 2 is -1.5 and must become -1. Rounding down, as an arithmetic shift does,
    // would give -2.
    QTest::newRow("odd overhang truncates toward zero")
        << 508 << 100 << 505 << 310 << false << false << true << Rect{-1, 105, 507, 205};
}

void ControlsTest::viewRect() {
    QFETCH(int, w);
    QFETCH(int, h);
    QFETCH(int, cw);
    QFETCH(int, ch);
    QFETCH(bool, stretch);
    QFETCH(bool, proportional);
    QFETCH(bool, center);
    QFETCH(Rect, expected);
    const Rect r = tTNTImageRect::ComputeViewRect(w, h, cw, ch, stretch, proportional, center);
    // This QRect constructor takes inclusive corners, hence the - 1 on the exclusive edges.
    // Compared as QRect, a failing row prints both rectangles.
    QCOMPARE(QRect(QPoint(r.Left, r.Top), QPoint(r.Right - 1, r.Bottom - 1)),
             QRect(QPoint(expected.Left, expected.Top), QPoint(expected.Right - 1, expected.Bottom - 1)));
}

// The view is not shown and no events are processed in between, so the figures must follow the
// picture, size and flags at the moment they are asked for.
void ControlsTest::viewRectOfWidgetFollowsPictureAndSize() {
    tTNTImageRect view;
    view.SetCenter(true);
    view.SetProportional(true);
    view.resize(505, 310);
    QCOMPARE(view.ViewWidth(), 0);
    QCOMPARE(view.ViewHeight(), 0);
    Bitmap picture(640, 480, PixelFormat::pf24bit);
    view.GetPicture().Assign(&picture);
    QCOMPARE(view.ViewRect(), (Rect{46, 0, 459, 310}));
    QCOMPARE(view.ViewWidth(), 413);
    QCOMPARE(view.ViewHeight(), 310);
    view.resize(300, 600);
    // Now the width limits: 300 wide, 300 * 480 / 640 = 225 high, top (600 - 225) / 2 = 187.
    QCOMPARE(view.ViewRect(), (Rect{0, 187, 300, 412}));
    // Fitting off gives the picture's own size back, although 640 is wider than the 300 of the
    // widget.
    view.SetProportional(false);
    QCOMPARE(view.ViewWidth(), 640);
    QCOMPARE(view.ViewHeight(), 480);
}

void ControlsTest::spinSetValueClamps() {
    auto spin = MakeSpin(100, 5, 90);
    QCOMPARE(spin->text(), QStringLiteral("90"));
    spin->SetValue(150);
    QCOMPARE(spin->text(), QStringLiteral("100"));
    spin->SetValue(-3);
    QCOMPARE(spin->text(), QStringLiteral("0"));
}

// The filter judges single characters, not the number they form: "12+-." gets through although it
// does not parse. Each refused key emits KeyRefused once and leaves the text as it was.
void ControlsTest::spinTypingAcceptsOnlyNumberKeys() {
    auto spin = MakeSpin(4000, 1, 500);
    QSignalSpy refused(spin.get(), &TSpinEdit::KeyRefused);
    SetText(*spin, QString());
    QTest::keyClicks(spin.get(), QStringLiteral("1a2 x+-."));
    QCOMPARE(spin->text(), QStringLiteral("12+-."));
    QCOMPARE(refused.count(), 3);  // "a", " " and "x"
    QTest::keyClick(spin.get(), Qt::Key_Return);
    QTest::keyClick(spin.get(), Qt::Key_Enter);
    QCOMPARE(refused.count(), 5);
    QCOMPARE(spin->text(), QStringLiteral("12+-."));
    // Control keys other than Enter go through: Backspace deletes.
    QTest::keyClick(spin.get(), Qt::Key_Backspace);
    QCOMPARE(spin->text(), QStringLiteral("12+-"));
    QCOMPARE(refused.count(), 5);
}

void ControlsTest::spinTypingFollowsLocaleDecimalSeparator() {
    // Set before the control is made, so that the comma is the separator both at its creation and
    // at each key.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    auto spin = MakeSpin(100, 5, 90);
    QSignalSpy refused(spin.get(), &TSpinEdit::KeyRefused);
    SetText(*spin, QString());
    QTest::keyClicks(spin.get(), QStringLiteral("1,2.3"));
    // Restored ahead of the checks: a failing QCOMPARE returns from the slot at once and would
    // leave the German locale to the tests after it.
    QLocale::setDefault(QLocale::c());
    QCOMPARE(spin->text(), QStringLiteral("1,23"));
    QCOMPARE(refused.count(), 1);
    QCOMPARE(spin->Value(), 0);  // a decimal separator does not parse
}

// One step is the increment, here 5, and the result is clamped: the third Up would reach 105 and
// stops at 100.
void ControlsTest::spinArrowsStepByIncrement() {
    auto spin = MakeSpin(100, 5, 90);
    QTest::keyClick(spin.get(), Qt::Key_Up);
    QCOMPARE(spin->text(), QStringLiteral("95"));
    QTest::keyClick(spin.get(), Qt::Key_Up);
    QTest::keyClick(spin.get(), Qt::Key_Up);
    QCOMPARE(spin->text(), QStringLiteral("100"));
    QTest::keyClick(spin.get(), Qt::Key_Down);
    QCOMPARE(spin->text(), QStringLiteral("95"));
    SetText(*spin, QStringLiteral("abc"));  // reads as 0, so Up gives 5
    QTest::keyClick(spin.get(), Qt::Key_Up);
    QCOMPARE(spin->text(), QStringLiteral("5"));
    spin->stepBy(-1);
    spin->stepBy(-1);
    QCOMPARE(spin->text(), QStringLiteral("0"));
}

// The range is 0 to 4000. Text that does not parse reads as 0 and stays as typed; a number outside
// the range is rewritten to the bound; one inside it keeps its spelling.
void ControlsTest::spinValueReadsTextByTheIntegerRule_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("textAfter");
    QTest::newRow("plain") << "1234" << 1234 << "1234";
    QTest::newRow("plus sign") << "+77" << 77 << "+77";
    QTest::newRow("empty") << "" << 0 << "";
    QTest::newRow("lone sign") << "-" << 0 << "-";
    QTest::newRow("decimal") << "1.5" << 0 << "1.5";
    QTest::newRow("above range clamps") << "5000" << 4000 << "4000";
    QTest::newRow("below range clamps") << "-7" << 0 << "0";
    // 1F4 is 1 * 256 + 15 * 16 + 4 = 500. The text stays hexadecimal after reading.
    QTest::newRow("dollar hex") << "$1F4" << 500 << "$1F4";
    QTest::newRow("0x hex") << "0x1F4" << 500 << "0x1F4";
    QTest::newRow("0x alone") << "0x" << 0 << "0x";
    // A number too large for 32 bits counts as unparsable, so it gives 0 and is left standing,
    // unlike 5000, which clamps to 4000.
    QTest::newRow("beyond 32 bits") << "99999999999" << 0 << "99999999999";
}

void ControlsTest::spinValueReadsTextByTheIntegerRule() {
    QFETCH(QString, text);
    QFETCH(int, value);
    QFETCH(QString, textAfter);
    auto spin = MakeSpin(4000, 1, 500);
    SetText(*spin, text);
    // Value comes before the text check because textAfter is the text as it stands once the value
    // has been read.
    QCOMPARE(spin->Value(), value);
    QCOMPARE(spin->text(), textAfter);
}

void ControlsTest::spinFocusLossClampsOutOfRangeText() {
    auto spin = MakeSpin(4000, 1, 500);
    SetText(*spin, QStringLiteral("5000"));
    // The control is not shown and so has no real focus to lose; the event is sent to it directly.
    // Value is not called here, so the clamping has to happen without it.
    QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(spin.get(), &out);
    QCOMPARE(spin->text(), QStringLiteral("4000"));
    SetText(*spin, QStringLiteral("-"));  // does not parse: left as typed
    QApplication::sendEvent(spin.get(), &out);
    QCOMPARE(spin->text(), QStringLiteral("-"));
}

void ControlsTest::bitmapToImageConvertsEveryFormat() {
    Bitmap rgb(2, 1, PixelFormat::pf24bit);
    // The three channels differ in each pixel, so that swapped red and blue would show up.
    rgb.SetPixel(0, 0, tamblor::RGB(10, 20, 30));
    rgb.SetPixel(1, 0, tamblor::RGB(200, 100, 50));
    QImage image = tamblor::BitmapToQImage(rgb);
    QCOMPARE(image.pixel(0, 0), qRgb(10, 20, 30));
    QCOMPARE(image.pixel(1, 0), qRgb(200, 100, 50));

    Bitmap x32(1, 2, PixelFormat::pf32bit);
    x32.SetPixel(0, 1, tamblor::RGB(1, 2, 3));
    x32.ScanLine(1)[3] = 0;  // the fourth byte carries no colour
    image = tamblor::BitmapToQImage(x32);
    QCOMPARE(image.format(), QImage::Format_RGB32);
    QCOMPARE(image.pixel(0, 1), qRgb(1, 2, 3));
    // This pixel was not set: a new 32-bit bitmap starts out white.
    QCOMPARE(image.pixel(0, 0), qRgb(255, 255, 255));

    Bitmap indexed(3, 1, PixelFormat::pf8bit);
    // Two grey levels make index 0 black and index 1 white.
    indexed.SetPalette(tamblor::MakeGrayPalette(2));
    indexed.ScanLine(0)[0] = 0;
    indexed.ScanLine(0)[1] = 1;
    indexed.ScanLine(0)[2] = 200;  // beyond the palette: black, never a read past it
    image = tamblor::BitmapToQImage(indexed);
    QCOMPARE(image.pixel(0, 0), qRgb(0, 0, 0));
    QCOMPARE(image.pixel(1, 0), qRgb(255, 255, 255));
    QCOMPARE(image.pixel(2, 0), qRgb(0, 0, 0));
}

void ControlsTest::scaleForViewAveragesBlocks() {
    // 6 x 4 to 3 x 2: each shown pixel is the rounded mean of a 2 x 2 block.
    for (PixelFormat format : {PixelFormat::pf24bit, PixelFormat::pf32bit, PixelFormat::pf8bit}) {
        Bitmap source(6, 4, format);
        if (format == PixelFormat::pf8bit) source.SetPalette(tamblor::MakeGrayPalette(256));
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 6; ++x) {
                // At most 5 * 40 + 3 * 7 = 221, so nothing wraps, and each of the 24 pixels gets
                // its own value.
                const int v = (x * 40 + y * 7) % 256;
                if (format == PixelFormat::pf8bit)
                    source.ScanLine(y)[x] = static_cast<uint8_t>(v);
                else
                    source.SetPixel(x, y, tamblor::RGB(v, 255 - v, v / 2));
            }
        const QImage shown = tamblor::ScaleForView(source, QSize(3, 2));
        QCOMPARE(shown.format(), QImage::Format_RGB32);
        for (int oy = 0; oy < 2; ++oy)
            for (int ox = 0; ox < 3; ++ox) {
                int r = 0, g = 0, b = 0;
                for (int y = oy * 2; y < oy * 2 + 2; ++y)
                    for (int x = ox * 2; x < ox * 2 + 2; ++x) {
                        // The expected mean is built from colours read back through Pixel, so the
                        // same check serves the palette format as well.
                        const tamblor::TColor c = source.Pixel(x, y);
                        r += tamblor::GetRValue(c), g += tamblor::GetGValue(c), b += tamblor::GetBValue(c);
                    }
                // Adding 2 before dividing by 4 rounds halves up. Red in the first block: 0 + 40 +
                // 7 + 47 = 94, a mean of 23.5, shown as 24.
                QCOMPARE(shown.pixel(ox, oy), qRgb((r + 2) / 4, (g + 2) / 4, (b + 2) / 4));
            }
    }
    // Sizes that do not divide evenly still give exactly the asked size.
    Bitmap odd(1001, 757, PixelFormat::pf24bit);
    QCOMPARE(tamblor::ScaleForView(odd, QSize(250, 189)).size(), QSize(250, 189));
    // The asked size equals the source here, the case with no reduction.
    QCOMPARE(tamblor::ScaleForView(odd, QSize(1001, 757)).size(), QSize(1001, 757));
}

// Supplies main with the QApplication that the widgets need before they are made. The moc include
// after it is required because a Q_OBJECT class is declared in this source file.
QTEST_MAIN(ControlsTest)
#include "controls_test.moc"
