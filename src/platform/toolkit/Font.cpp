/*
 * Measures text by adding up the advance FreeType gives for each decoded code point, or hands the
 * line to TextMetrics when no face is open. A font holds either an Impl with both library and face
 * open or no Impl, and that one pointer decides which way LineWidth goes. Measuring is const to
 * callers, yet it changes the face's current size and fills the advance cache.
 */
#include "platform/toolkit/Font.h"

#include <cstdint>
#include <unordered_map>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "platform/engine/Log.h"
#include "platform/toolkit/TextMetrics.h"

namespace brimble::toolkit {

const char* const Font::kDefaultFile = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

namespace {
// A function-local static is built on its first call, so other files' static initialisers may use
// it.
std::string& DefaultFile() {
    static std::string file = Font::kDefaultFile;
    return file;
}
}  // namespace

struct Font::Impl {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    mutable int size = 0;  // the pixel size the face is set to
    mutable std::unordered_map<std::uint64_t, float> advances;

    ~Impl() {
        // The face goes first: FT_Done_FreeType also destroys the library's remaining faces, and
        // the face pointer would dangle.
        if (face) FT_Done_Face(face);
        if (library) FT_Done_FreeType(library);
    }

    float Advance(char32_t cp, int pixelSize) const {
        // The size fills the high 32 bits and the code point the low ones, so size 20 with 'A'
        // gives 20 * 2^32 + 65 and no two pairs share a key.
        const std::uint64_t key = (static_cast<std::uint64_t>(pixelSize) << 32) | cp;
        auto it = advances.find(key);
        if (it != advances.end()) return it->second;
        if (size != pixelSize) {
            FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(pixelSize));
            size = pixelSize;
        }
        float advance = 0;
        // FreeType counts advances in 1/64 pixel, so 704 becomes 11.0. A glyph that fails to load
        // measures 0, and that 0 is cached too.
        if (FT_Load_Char(face, cp, FT_LOAD_DEFAULT) == 0) advance = static_cast<float>(face->glyph->advance.x) / 64.0f;
        advances.emplace(key, advance);
        return advance;
    }
};

Font::Font() = default;

Font::Font(const std::string& file) : m_file(file) {
    auto impl = std::make_unique<Impl>();
    if (FT_Init_FreeType(&impl->library) != 0) {
        engine::Log::Warning("Font: FreeType did not start; text is measured with fixed-pitch metrics");
        return;
    }
    if (FT_New_Face(impl->library, file.c_str(), 0, &impl->face) != 0) {
        impl->face = nullptr;
        engine::Log::Warning("Font: cannot open \"" + file + "\"; text is measured with fixed-pitch metrics");
        return;
    }
    // Handed over only once both steps succeeded; on the early returns the local Impl closes
    // whatever was opened.
    m_impl = std::move(impl);
}

Font::~Font() = default;

Font& Font::Default() {
    static Font font(DefaultFile());
    return font;
}

Font& Font::FixedPitch() {
    static Font font;
    return font;
}

void Font::SetDefaultFile(std::string file) { DefaultFile() = std::move(file); }

bool Font::real() const { return m_impl != nullptr; }

float Font::LineWidth(std::string_view line, int pixelSize) const {
    if (!m_impl || pixelSize <= 0) return TextMetrics::LineWidth(line, pixelSize);
    float width = 0;
    for (char32_t cp : TextMetrics::Decode(line)) width += m_impl->Advance(cp, pixelSize);
    return width;
}

}  // namespace brimble::toolkit
