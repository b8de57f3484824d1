// The start-up steps that come before the main window: done once per process.
#pragma once

namespace tamblor {

// Sets the JPEG image object's default output depth from the screen (8-bit
// pictures on a screen of 8 or fewer bits per pixel). Needs the QApplication.
void InitializeImaging();

}  // namespace tamblor
