// kep-pdf's command line: the options, and the usage, help and version
// texts.
#include <cstdlib>
#include <cstring>

#include "render.h"

#ifndef KEP_VERSION
#define KEP_VERSION "unknown"
#endif

const char kPdfVersion[] = "kep-pdf " KEP_VERSION;

const char kPdfUsage[] =
    "Usage: kep-pdf [-o FILE] [--paper=letter|a4] [--actual-size] [--png=PREFIX] [--dpi=N] [FILE | -]\n"
    "Try 'kep-pdf --help' for more.\n";

const char kPdfHelp[] =
    "Usage: kep-pdf [options] [FILE | -]\n"
    "Turns a kep print stream (FILE, or standard input) into a PDF, one page per\n"
    "printer page, with an outline and links from the table of contents and the\n"
    "maps to the listing's pages.\n"
    "\n"
    "  -o FILE         write the PDF to FILE (default, or -: standard output)\n"
    "  --paper=SIZE    letter (the default) or a4\n"
    "  --actual-size   print at the printer's size, cutting what runs past the\n"
    "                  paper (by default pages are scaled down evenly so that\n"
    "                  nothing is cut)\n"
    "  --png=PREFIX    also write each page as PREFIX-0001.png, PREFIX-0002.png ...\n"
    "  --dpi=N         resolution of the page images, 36 to 600 (default 100)\n"
    "  --help          show this text\n"
    "  --version       show the version\n"
    "\n"
    "Example: kep *.c | kep-pdf -o listing.pdf\n";

namespace {

bool starts_with(const char* text, const char* start) { return std::strncmp(text, start, std::strlen(start)) == 0; }

bool fail(std::string* message, const std::string& text) {
    *message = text;
    return false;
}

}  // namespace

bool parse_pdf_options(int argc, char** argv, PdfOptions* options, std::string* message) {
    *options = PdfOptions{};
    bool have_input = false, options_end = false;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        const bool is_option = !options_end && a[0] == '-' && a[1] != '\0';
        if (!is_option) {
            if (have_input) return fail(message, "more than one input file: '" + std::string(a) + "'");
            have_input = true;
            if (std::strcmp(a, "-") != 0) options->input = a;
            continue;
        }
        if (std::strcmp(a, "--") == 0) {
            options_end = true;
        } else if (starts_with(a, "-o") && !starts_with(a, "--")) {
            if (a[2] != '\0') {
                options->output = a + 2;
            } else if (i + 1 < argc) {
                options->output = argv[++i];
            } else {
                return fail(message, "option -o needs a file name");
            }
            if (options->output.empty()) return fail(message, "option -o needs a file name");
            if (options->output == "-") options->output.clear();  // standard output, as "-" is standard input
        } else if (std::strcmp(a, "--paper=letter") == 0) {
            options->paper = Paper::letter;
        } else if (std::strcmp(a, "--paper=a4") == 0) {
            options->paper = Paper::a4;
        } else if (starts_with(a, "--paper=")) {
            return fail(message, "unknown paper size '" + std::string(a + 8) + "' (letter or a4)");
        } else if (std::strcmp(a, "--actual-size") == 0) {
            options->actual_size = true;
        } else if (starts_with(a, "--png=")) {
            options->png_prefix = a + 6;
            if (options->png_prefix.empty()) return fail(message, "option --png needs a prefix");
        } else if (starts_with(a, "--dpi=")) {
            char* end = nullptr;
            const long dpi = std::strtol(a + 6, &end, 10);
            if (a[6] == '\0' || *end != '\0' || dpi < kMinDpi || dpi > kMaxDpi)
                return fail(message, "bad resolution '" + std::string(a + 6) + "' (36 to 600)");
            options->dpi = static_cast<int>(dpi);
        } else if (std::strcmp(a, "--help") == 0) {
            options->help = true;
        } else if (std::strcmp(a, "--version") == 0) {
            options->version = true;
        } else {
            return fail(message, "unknown option '" + std::string(a) + "'");
        }
    }
    return true;
}
