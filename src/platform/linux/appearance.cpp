/*
 * An empty list: the Linux desktop's own font is kept.
 */
#include "platform/appearance.h"

QStringList preferredUiFonts() {
    return {};
}
