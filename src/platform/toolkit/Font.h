#pragma once
// Font: text measurement from a real font file through FreeType.
//
// A line's width at a pixel size is the sum of its glyphs' horizontal advances as the font
// gives them at that size (hinted, in whole pixels as FreeType rounds them); a line is the
// pixel size high. A code point the font has no glyph for measures as the font's missing
// glyph. Advances are cached per size and code point, so measuring a text again costs a few
// table look-ups per glyph.
//
// Default() is DejaVu Sans from the system's fonts (fonts-dejavu-core), or the file named
// by SetDefaultFile before first use. When no font file can be opened the default font falls
// back to the fixed-pitch metrics of TextMetrics and says so once in the log; real() tells
// which it is. Everything runs on the main thread.
#include <memory>
#include <string>
#include <string_view>

namespace brimble::toolkit {

class Font {
public:
    // A font from a file; a font that fails to open measures with the fixed-pitch metrics.
    explicit Font(const std::string& file);
    ~Font();
    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;

    static Font& Default();
    // The fixed-pitch metrics as a font (half the size per narrow glyph, the size per wide one).
    static Font& FixedPitch();
    static void SetDefaultFile(std::string file);
    static const char* const kDefaultFile;

    bool real() const;
    const std::string& file() const { return m_file; }
    float LineWidth(std::string_view line, int pixelSize) const;

private:
    Font();  // fixed pitch
    struct Impl;
    std::unique_ptr<Impl> m_impl;
    std::string m_file;
};

}  // namespace brimble::toolkit
