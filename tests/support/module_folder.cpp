#include "platform/modules.h"

namespace {

// Set before main(), so that no test can load a module from anywhere else.
const bool kModuleFolderSet = (setModuleFolder(QStringLiteral(SEKORA_BUILT_MODULE_DIR)), true);

} // namespace
