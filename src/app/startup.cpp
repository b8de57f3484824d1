#include "app/startup.h"

#include <QGuiApplication>
#include <QScreen>

#include "jpeg/jpeg_image.h"

namespace tamblor {

void InitializeImaging() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    // Without a screen (should not happen) the 24-bit default stays.
    if (screen) tamblor::SetJPEGDefaultDepthFromScreen(screen->depth(), 1);
}

}  // namespace tamblor
