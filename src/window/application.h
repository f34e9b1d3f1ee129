#pragma once

#include <QApplication>
#include <memory>

// Creates the application, named, with Qt's own dialogs and menus speaking Japanese as the window
// does. With no display to show a window on, writes one line to standard error and ends the
// process with status 1: Qt's own words ("reinstalling the application may fix this problem")
// would send an administrator the wrong way.
std::unique_ptr<QApplication> startApplication(int& argc, char** argv);
