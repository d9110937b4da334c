// The page images, drawn in-process and read back with cairo: type of any
// size shows on them.  Glyphs far larger than a listing's print are filled
// as outlines, not shown through cairo's per-glyph masks.
#include <cstdio>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <cairo.h>
#include <gtest/gtest.h>

#include "render.h"
#include "temp_name.h"

namespace {

PageModel model_of(const std::string& bytes) {
    PageModel model;
    StreamInterpreter in;
    interpreter_start(&in, Paper::letter, &model);
    interpreter_feed(&in, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    interpreter_finish(&in);
    return model;
}

// The pixels of a page image that are nearer black than white.
long dark_pixels(const std::string& path) {
    cairo_surface_t* image = cairo_image_surface_create_from_png(path.c_str());
    long dark = -1;
    if (cairo_surface_status(image) == CAIRO_STATUS_SUCCESS) {
        dark = 0;
        const int width = cairo_image_surface_get_width(image);
        const int height = cairo_image_surface_get_height(image);
        const int stride = cairo_image_surface_get_stride(image);
        const unsigned char* data = cairo_image_surface_get_data(image);
        for (int y = 0; y < height; ++y) {
            const auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride);
            for (int x = 0; x < width; ++x) {
                if (((row[x] >> 8) & 0xFF) < 128) ++dark;  // green, of the RGB24 pixel
            }
        }
    }
    cairo_surface_destroy(image);
    return dark;
}

TEST(PageDrawing, TypeOfAnySizeShowsOnThePageImages) {
    RenderFonts fonts;
    if (!load_fonts(&fonts)) GTEST_SKIP() << "no monospaced font";
    std::vector<char> made = temp_template("kep-drawing");
    ASSERT_NE(mkdtemp(made.data()), nullptr);
    const char* prefix = made.data();
    const std::string dir = prefix;
    // "MMM" 50 lines down the page, at 16.67 characters an inch, at 5, 1,
    // 0.5 and 0.1 (a glyph some 1,700 pixels to the em at 100 dpi): the
    // larger the type, the more of the page it darkens.
    long darker_than = 0;
    for (const char* pitch : {"16.67", "5", "1", "0.5", "0.1"}) {
        const PageModel model = model_of(std::string("\x1b(s") + pitch + "H" + std::string(50, '\n') + "MMM\r\n");
        ASSERT_EQ(model.pages.size(), 1u) << pitch;
        const std::string name = dir + "/p" + pitch;
        const OutputResult result = write_png_pages(model, DrawSettings{Paper::letter, false}, &fonts, name, 100, nullptr, nullptr);
        EXPECT_TRUE(result.ok) << pitch << ": " << result.detail;
        const std::string png = name + "-0001.png";
        const long dark = dark_pixels(png);
        EXPECT_GT(dark, darker_than) << pitch;
        darker_than = dark;
        std::remove(png.c_str());
    }
    EXPECT_GT(darker_than, 20000) << "the largest type fills much of the page";
    rmdir(prefix);
    release_fonts(&fonts);
}

// What an image's watch was told, and how its file stood at that moment.
struct WatchEvent {
    bool named;
    int fd;
    bool exists;
    bool whole;    // ends with the IEND chunk
    bool fd_open;  // the descriptor told before is still open
};
std::vector<WatchEvent> watch_events;
std::string watched_name;
int watched_fd = -1;

void record_watch(const char* name, int fd) {
    if (name != nullptr) watched_name = name;
    if (fd >= 0) watched_fd = fd;
    std::string bytes;
    FILE* f = std::fopen(watched_name.c_str(), "rb");
    if (f != nullptr) {
        char block[4096];
        for (size_t n; (n = std::fread(block, 1, sizeof block, f)) > 0;) bytes.append(block, n);
        std::fclose(f);
    }
    const bool whole = bytes.size() >= 8 && bytes.compare(bytes.size() - 8, 8, "IEND\xae\x42\x60\x82", 8) == 0;
    watch_events.push_back({name != nullptr, fd, f != nullptr, whole, watched_fd >= 0 && fcntl(watched_fd, F_GETFD) != -1});
}

// An image the run makes is watched from before its file is made until its
// last byte is written (a signal at any moment between takes it away, and
// none after leaves it cut short or takes a whole one); an image whose name
// a file had before is not watched.
TEST(PageDrawing, AMadeImageIsWatchedFromBeforeItsFileUntilItIsWhole) {
    RenderFonts fonts;
    if (!load_fonts(&fonts)) GTEST_SKIP() << "no monospaced font";
    std::vector<char> made = temp_template("kep-drawing");
    ASSERT_NE(mkdtemp(made.data()), nullptr);
    const char* prefix = made.data();
    const std::string name = std::string(prefix) + "/p";
    FILE* old = std::fopen((name + "-0002.png").c_str(), "wb");
    ASSERT_NE(old, nullptr);
    std::fclose(old);
    const PageModel model = model_of("one\fand two\fthree\f");
    ASSERT_EQ(model.pages.size(), 3u);
    watch_events.clear();
    const OutputResult result =
        write_png_pages(model, DrawSettings{Paper::letter, false}, &fonts, name, 36, nullptr, record_watch);
    EXPECT_TRUE(result.ok) << result.detail;
    ASSERT_EQ(watch_events.size(), 6u) << "three calls for each of the two images made";
    for (size_t i = 0; i < watch_events.size(); i += 3) {
        const WatchEvent& before = watch_events[i];
        const WatchEvent& open = watch_events[i + 1];
        const WatchEvent& done = watch_events[i + 2];
        EXPECT_TRUE(before.named && before.fd < 0 && !before.exists) << "image " << i / 3 << ": told before its file";
        EXPECT_TRUE(open.named && open.fd >= 0 && open.exists) << "image " << i / 3 << ": told its descriptor";
        EXPECT_TRUE(!done.named && done.whole && done.fd_open) << "image " << i / 3 << ": told once whole, before it is closed";
    }
    for (const char* page : {"-0001.png", "-0002.png", "-0003.png"}) std::remove((name + page).c_str());
    rmdir(prefix);
    release_fonts(&fonts);
}

}  // namespace
