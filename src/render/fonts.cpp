// The fonts of the drawing: a monospaced family found through fontconfig,
// its regular and bold faces, and the glyph of each character looked up
// once per face.
#include <algorithm>

#include <cairo-ft.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include "render.h"

namespace {

// Close in metrics to the printer's Courier first.
const char* const kFamilies[] = {"Nimbus Mono PS", "DejaVu Sans Mono"};

bool same_family(FcPattern* pattern, const char* family) {
    FcChar8* found = nullptr;
    for (int i = 0; FcPatternGetString(pattern, FC_FAMILY, i, &found) == FcResultMatch; ++i) {
        if (FcStrCmpIgnoreCase(found, reinterpret_cast<const FcChar8*>(family)) == 0) return true;
    }
    return false;
}

// The face of the family at the weight, or null when fontconfig offers
// only another family (or the other weight) for it.
cairo_font_face_t* find_face(const char* family, int weight) {
    FcPattern* wanted = FcPatternCreate();
    FcPatternAddString(wanted, FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
    FcPatternAddInteger(wanted, FC_WEIGHT, weight);
    FcPatternAddInteger(wanted, FC_SLANT, FC_SLANT_ROMAN);
    FcConfigSubstitute(nullptr, wanted, FcMatchPattern);
    FcDefaultSubstitute(wanted);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, wanted, &result);
    FcPatternDestroy(wanted);
    if (match == nullptr) return nullptr;
    int found_weight = 0, slant = 0;
    cairo_font_face_t* face = nullptr;
    if (same_family(match, family) && FcPatternGetInteger(match, FC_WEIGHT, 0, &found_weight) == FcResultMatch &&
        (weight >= FC_WEIGHT_BOLD) == (found_weight >= FC_WEIGHT_BOLD) &&
        (FcPatternGetInteger(match, FC_SLANT, 0, &slant) != FcResultMatch || slant == FC_SLANT_ROMAN)) {
        face = cairo_ft_font_face_create_for_pattern(match);
        if (cairo_font_face_status(face) != CAIRO_STATUS_SUCCESS) {
            cairo_font_face_destroy(face);
            face = nullptr;
        }
    }
    FcPatternDestroy(match);
    return face;
}

// Sets up the look-ups of a face; false when it has no usable advance.
bool open_face(FontFace* font, cairo_font_face_t* face) {
    font->face = face;
    cairo_matrix_t unit;
    cairo_matrix_init_identity(&unit);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    font->lookup = cairo_scaled_font_create(face, &unit, &unit, options);
    cairo_font_options_destroy(options);
    std::fill(std::begin(font->byte_glyphs), std::end(font->byte_glyphs), kNoGlyph);
    font->other_glyphs.clear();
    if (cairo_scaled_font_status(font->lookup) != CAIRO_STATUS_SUCCESS) return false;
    cairo_glyph_t glyph{glyph_of(font, U'M'), 0, 0};
    cairo_text_extents_t extents;
    cairo_scaled_font_glyph_extents(font->lookup, &glyph, 1, &extents);
    font->advance = extents.x_advance;
    return glyph.index != 0 && font->advance > 0.1 && font->advance < 2;
}

void close_face(FontFace* font) {
    if (font->lookup != nullptr) cairo_scaled_font_destroy(font->lookup);
    if (font->face != nullptr) cairo_font_face_destroy(font->face);
    font->lookup = nullptr;
    font->face = nullptr;
}

uint32_t look_up(FontFace* face, char32_t ch) {
    std::string utf8;
    append_utf8(ch, &utf8);
    cairo_glyph_t* glyphs = nullptr;
    int count = 0;
    uint32_t index = 0;
    if (cairo_scaled_font_text_to_glyphs(face->lookup, 0, 0, utf8.data(), static_cast<int>(utf8.size()), &glyphs,
                                         &count, nullptr, nullptr, nullptr) == CAIRO_STATUS_SUCCESS &&
        count == 1) {
        index = static_cast<uint32_t>(glyphs[0].index);
    }
    cairo_glyph_free(glyphs);
    return index;
}

}  // namespace

uint32_t glyph_of(FontFace* face, char32_t ch) {
    // Control characters have no glyph: their cell stays empty.
    if (ch < 0x20 || (ch >= 0x7F && ch < 0xA0)) return 0;
    if (ch < 256) {
        if (face->byte_glyphs[ch] == kNoGlyph) face->byte_glyphs[ch] = look_up(face, ch);
        return face->byte_glyphs[ch];
    }
    const auto known = face->other_glyphs.find(ch);
    if (known != face->other_glyphs.end()) return known->second;
    const uint32_t index = look_up(face, ch);
    face->other_glyphs.emplace(ch, index);
    return index;
}

bool load_fonts(RenderFonts* fonts) {
    *fonts = RenderFonts{};
    for (const char* family : kFamilies) {
        cairo_font_face_t* regular = find_face(family, FC_WEIGHT_REGULAR);
        if (regular == nullptr) continue;
        if (!open_face(&fonts->regular, regular)) {
            close_face(&fonts->regular);
            continue;
        }
        cairo_font_face_t* bold = find_face(family, FC_WEIGHT_BOLD);
        if (bold == nullptr || !open_face(&fonts->bold, bold)) {
            close_face(&fonts->bold);
            open_face(&fonts->bold, cairo_font_face_reference(regular));
        }
        return true;
    }
    return false;
}

void release_fonts(RenderFonts* fonts) {
    close_face(&fonts->regular);
    close_face(&fonts->bold);
}
