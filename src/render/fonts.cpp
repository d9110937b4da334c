// The fonts of the drawing: a monospaced family found through fontconfig,
// its regular and bold faces, and the glyph of each character looked up
// once per face.  A character that the family lacks is drawn from the
// first font that draws it among those fontconfig ranks for "monospace"
// at the weight, so that it doesn't leave its cell empty where some font
// of the system has it.
#include <algorithm>
#include <utility>

#include <cairo-ft.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include "render.h"

namespace {

// Control characters have no glyph: their cell stays empty.
bool is_control(char32_t ch) { return ch < 0x20 || (ch >= 0x7F && ch < 0xA0); }

// Spaces of every width and the characters that only format text look
// blank: no other font is asked for them (one that inks them has them
// wrong).
bool looks_blank(char32_t ch) {
    static constexpr char32_t kBlank[][2] = {
        {0x0020, 0x0020}, {0x00A0, 0x00A0}, {0x2000, 0x200F}, {0x2028, 0x202F},   {0x205F, 0x2064},
        {0x2066, 0x206F}, {0x3000, 0x3000}, {0xFEFF, 0xFEFF}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F},
    };
    for (const auto& range : kBlank) {
        if (ch >= range[0] && ch <= range[1]) return true;
    }
    return false;
}

constexpr char32_t kLastCharacter = 0x10FFFF;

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

// The ink and the advance of a glyph, in ems.
cairo_text_extents_t extents_of(const FontFace* font, uint32_t glyph) {
    cairo_glyph_t g{glyph, 0, 0};
    cairo_text_extents_t extents;
    cairo_scaled_font_glyph_extents(font->lookup, &g, 1, &extents);
    return extents;
}

// Sets up the look-ups of a face; false when cairo can't use it.
bool open_lookups(FontFace* font, cairo_font_face_t* face) {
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
    return cairo_scaled_font_status(font->lookup) == CAIRO_STATUS_SUCCESS;
}

// open_lookups, and false when the face has no usable advance.
bool open_face(FontFace* font, cairo_font_face_t* face) {
    if (!open_lookups(font, face)) return false;
    const uint32_t m = glyph_of(font, U'M');
    font->advance = m != 0 ? extents_of(font, m).x_advance : 0;
    return m != 0 && font->advance > 0.1 && font->advance < 2;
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

// Outlines, drawn in the ink of the text at any size: no bitmap font (a
// listing may be printed at 5 characters an inch and filled as outlines
// on a page image), and no colour font.
bool usable_outlines(FcPattern* font) {
    FcBool scalable = FcFalse;
    FcBool colour = FcFalse;
    return FcPatternGetBool(font, FC_SCALABLE, 0, &scalable) == FcResultMatch && scalable &&
           !(FcPatternGetBool(font, FC_COLOR, 0, &colour) == FcResultMatch && colour);
}

// Asks fontconfig for every font it ranks for a monospaced face of the
// weight, and keeps those of usable outlines.  The list is not trimmed to
// the fonts that add characters to those before them: a font passed over
// (a colour font, or one whose glyph draws nothing) would hide those that
// it covers.
void rank_fonts(FallbackFonts* fallback, int weight) {
    FcPattern* wanted = FcPatternCreate();
    FcPatternAddString(wanted, FC_FAMILY, reinterpret_cast<const FcChar8*>("monospace"));
    FcPatternAddInteger(wanted, FC_WEIGHT, weight);
    FcPatternAddInteger(wanted, FC_SLANT, FC_SLANT_ROMAN);
    FcConfigSubstitute(nullptr, wanted, FcMatchPattern);
    FcDefaultSubstitute(wanted);
    FcResult result = FcResultNoMatch;
    fallback->wanted = wanted;
    fallback->candidates = FcFontSort(nullptr, wanted, FcFalse, nullptr, &result);
    if (fallback->candidates == nullptr) return;
    fallback->faces.assign(fallback->candidates->nfont, kNotOpened);
    fallback->coverage = FcCharSetCreate();
    for (int i = 0; i < fallback->candidates->nfont; ++i) {
        FcPattern* font = fallback->candidates->fonts[i];
        FcCharSet* chars = nullptr;
        if (!usable_outlines(font) || FcPatternGetCharSet(font, FC_CHARSET, 0, &chars) != FcResultMatch) continue;
        fallback->usable.push_back(i);
        if (fallback->coverage != nullptr) FcCharSetMerge(fallback->coverage, chars, nullptr);
    }
}

// The face of candidate i, opened the first time; kNoFallback when cairo
// can't use it.
int candidate_face(RenderFonts* fonts, FallbackFonts* fallback, int i) {
    if (fallback->faces[i] != kNotOpened) return fallback->faces[i];
    fallback->faces[i] = kNoFallback;
    FcPattern* prepared = FcFontRenderPrepare(nullptr, fallback->wanted, fallback->candidates->fonts[i]);
    if (prepared == nullptr) return kNoFallback;
    cairo_font_face_t* face = cairo_ft_font_face_create_for_pattern(prepared);
    FcPatternDestroy(prepared);
    if (cairo_font_face_status(face) != CAIRO_STATUS_SUCCESS) {
        cairo_font_face_destroy(face);
        return kNoFallback;
    }
    FontFace opened{};
    if (!open_lookups(&opened, face)) {
        close_face(&opened);
        return kNoFallback;
    }
    fonts->fallback_faces.push_back(std::move(opened));
    fallback->faces[i] = static_cast<int>(fonts->fallback_faces.size() - 1);
    return fallback->faces[i];
}

FallbackGlyph find_fallback(RenderFonts* fonts, FallbackFonts* fallback, int weight, char32_t ch) {
    if (!fallback->asked) {
        fallback->asked = true;
        rank_fonts(fallback, weight);
    }
    // Most characters asked for are in no font: one test answers for all.
    if (fallback->coverage == nullptr || !FcCharSetHasChar(fallback->coverage, ch))
        return FallbackGlyph{kNoFallback, 0, 0};
    // A font may map a character to a glyph that draws nothing: the first
    // glyph with ink is taken.
    for (const int i : fallback->usable) {
        FcCharSet* chars = nullptr;
        if (FcPatternGetCharSet(fallback->candidates->fonts[i], FC_CHARSET, 0, &chars) != FcResultMatch ||
            !FcCharSetHasChar(chars, ch))
            continue;
        const int face = candidate_face(fonts, fallback, i);
        if (face == kNoFallback) continue;
        FontFace* opened = &fonts->fallback_faces[face];
        const uint32_t glyph = glyph_of(opened, ch);
        if (glyph == 0) continue;
        const cairo_text_extents_t extents = extents_of(opened, glyph);
        if (extents.width > 0 || extents.height > 0) return FallbackGlyph{face, glyph, extents.x_advance};
    }
    return FallbackGlyph{kNoFallback, 0, 0};
}

void release_fallback(FallbackFonts* fallback) {
    if (fallback->candidates != nullptr) FcFontSetDestroy(fallback->candidates);
    if (fallback->coverage != nullptr) FcCharSetDestroy(fallback->coverage);
    if (fallback->wanted != nullptr) FcPatternDestroy(fallback->wanted);
    *fallback = FallbackFonts{};
}

}  // namespace

uint32_t glyph_of(FontFace* face, char32_t ch) {
    if (is_control(ch)) return 0;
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

FallbackGlyph fallback_glyph(RenderFonts* fonts, bool bold, char32_t ch) {
    constexpr FallbackGlyph kNone{kNoFallback, 0, 0};
    if (is_control(ch) || looks_blank(ch) || ch > kLastCharacter) return kNone;
    FallbackFonts* fallback = bold ? &fonts->bold_fallback : &fonts->regular_fallback;
    const auto known = fallback->glyphs.find(ch);
    if (known != fallback->glyphs.end()) return known->second;
    if (!fallback->none.empty() && fallback->none[ch]) return kNone;
    // Most characters that the own face lacks are in no font either (a
    // stream of any bytes holds hundreds of thousands of them): they are
    // kept as bits, not as entries.
    const FallbackGlyph found = find_fallback(fonts, fallback, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR, ch);
    if (found.face != kNoFallback) {
        fallback->glyphs.emplace(ch, found);
    } else {
        if (fallback->none.empty()) fallback->none.resize(kLastCharacter + 1);
        fallback->none[ch] = true;
    }
    return found;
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
    for (FontFace& face : fonts->fallback_faces) close_face(&face);
    fonts->fallback_faces.clear();
    release_fallback(&fonts->regular_fallback);
    release_fallback(&fonts->bold_fallback);
}
