#include "platform/appearance.h"

// Windows 10's, Windows 7's, and the one every Japanese Windows has.
QStringList preferredUiFonts() {
    return {u"Yu Gothic UI"_qs, u"Meiryo UI"_qs, u"MS UI Gothic"_qs};
}
