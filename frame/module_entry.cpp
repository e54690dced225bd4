// Compiled into every gauge module: the import table the host fills, the
// empty module routine and, in the Windows build, the library entry point.
#include "gauge_module.h"

extern "C" {
QOR_EXPORTED constinit qor::IMPORT_TABLE ImportTable = {
    .import_id = qor::kImportTableId,
    .services = nullptr,
    .reserved = {0, 0},
};
}

namespace qor {

void QOR_CALL module_init_deinit() {}

}  // namespace qor

#if defined(_WIN32)
// The module keeps no instance handle and has nothing to set up per process
// or thread: every reason is answered TRUE.
extern "C" int QOR_CALL DllMain(void* /*instance*/, std::uint32_t /*reason*/, void* /*reserved*/)
{
    return 1;
}
#endif
