// qorpaint: paints the bitmaps of a gauge module at build time.
//
//   qorpaint <module> <outdir>   write <module>_<id>.bmp, bitmaps.rc and
//                                <module>_contact.png into outdir
//   qorpaint --list              print the modules that have art
//   qorpaint --panel-background <file.bmp>
//                                write the main panel window's background
//
// Exit codes: 0 done, 1 the art could not be painted or written, 2 bad usage
// or unknown module.
#include <cstdio>
#include <cstring>
#include <string>

#include "paint/art_registry.h"
#include "paint/bmp_writer.h"
#include "paint/paint_error.h"
#include "panels/panel_background.h"

namespace {

int usage()
{
    std::fprintf(stderr,
                 "usage: qorpaint <module> <outdir>\n       qorpaint --list\n"
                 "       qorpaint --panel-background <file.bmp>\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--list") == 0) {
        for (const std::string& module : qor::paint::registered_modules()) std::printf("%s\n", module.c_str());
        return 0;
    }
    if (argc != 3) return usage();
    if (std::strcmp(argv[1], "--panel-background") == 0) {
        try {
            qor::paint::write_file(argv[2], qor::paint::encode_bmp(qor::panel_art::paint_panel_background()));
        } catch (const std::exception& error) {
            std::fprintf(stderr, "qorpaint: %s: %s\n", argv[2], error.what());
            return 1;
        }
        return 0;
    }
    try {
        qor::paint::write_module(argv[1], argv[2]);
    } catch (const qor::paint::PaintError& error) {
        std::fprintf(stderr, "qorpaint: %s\n", error.what());
        return error.code() == qor::paint::ErrorCode::UnknownModule ? 2 : 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "qorpaint: %s: %s\n", argv[1], error.what());
        return 1;
    }
    return 0;
}
