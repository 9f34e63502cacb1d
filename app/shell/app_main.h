#pragma once

class QMainWindow;

extern "C" {

// The single entry of the App library. The host program calls it once, on the main
// thread, after it has created its main window and registered the platform plug-ins;
// the App takes the window's content from here on. Returns 0 when the application
// started.
__attribute__((visibility("default"))) int veltranaAppMain(QMainWindow *window);

}
