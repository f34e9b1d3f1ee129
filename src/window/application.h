#pragma once

class QApplication;

// Names the application and has Qt's own dialogs and menus speak Japanese, as the window does.
void prepareApplication(QApplication& app);
