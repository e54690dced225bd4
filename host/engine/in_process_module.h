// Gauge records built in this process, with bitmaps held in memory, presented
// as a module: the engine binds, checks and drives them exactly as it does a
// loaded module file. Tests build their fixtures this way.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "frame/gauge_records.h"
#include "host/loader/bitmap.h"
#include "host/loader/module_image.h"

namespace qor::host {

// `name` stands for the file name in messages. The records must outlive the
// module; every address counts as inside it.
std::unique_ptr<ModuleImage> in_process_module(const std::string& name, LINKAGE& linkage, IMPORT_TABLE& imports,
                                               std::map<std::uint32_t, Bitmap> bitmaps);

}  // namespace qor::host
