// Renders the engine's overlay font from a TrueType font of the system (DejaVu Sans from Debian's
// fonts-dejavu-core):
//   make_font <regular.ttf> <bold.ttf> <sansSerif.png> <EmbeddedFont.inc>
// writes the 512x512 font image (16x16 cells of 32x32 pixels: rows 0-7 the characters 32..159
// regular, rows 8-15 the same in bold; 128..159 in code page 437, where the umlauts live) and the
// built-in fallback font (256x128, 16x8 cells of 16x16 pixels, regular only) as C++ source.
// Glyphs sit at the left edge of their cells: the engine measures advances from the ink.

#define STB_TRUETYPE_IMPLEMENTATION
#define STB_IMAGE_WRITE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb/stb_image_write.h>
#include <stb/stb_truetype.h>
#pragma GCC diagnostic pop

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Unicode code points of code page 437 positions 128..159.
constexpr int kCodePage437High[32] = {0xC7, 0xFC, 0xE9, 0xE2, 0xE4, 0xE0, 0xE5, 0xE7, 0xEA, 0xEB, 0xE8,
                                      0xEF, 0xEE, 0xEC, 0xC4, 0xC5, 0xC9, 0xE6, 0xC6, 0xF4, 0xF6, 0xF2,
                                      0xFB, 0xF9, 0xFF, 0xD6, 0xDC, 0xA2, 0xA3, 0xA5, 0x20A7, 0x192};

int codePoint(int character) { return character < 128 ? character : kCodePage437High[character - 128]; }

bool readFile(const char* path, std::vector<unsigned char>& data) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !data.empty();
}

// Draws characters 32..159 into rows [firstRow, firstRow + 8) of a 16-column grid.
void renderGrid(const stbtt_fontinfo& font, int cell, int firstRow, int imageWidth, std::vector<unsigned char>& image) {
    // The em box is a little smaller than the cell so accents and descenders stay inside it.
    const float scale = stbtt_ScaleForPixelHeight(&font, cell * 0.86f);
    int ascent = 0, descent = 0, lineGap = 0;
    stbtt_GetFontVMetrics(&font, &ascent, &descent, &lineGap);
    const int baseline = static_cast<int>(std::lround(ascent * scale)) + cell / 16;
    for (int character = 32; character < 160; ++character) {
        if (character == 127) continue;  // DEL has no picture; its cell stays empty
        const int index = character - 32;
        const int cellX = (index % 16) * cell;
        const int cellY = (firstRow + index / 16) * cell;
        int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        const int glyph = stbtt_FindGlyphIndex(&font, codePoint(character));
        stbtt_GetGlyphBitmapBox(&font, glyph, scale, scale, &x0, &y0, &x1, &y1);
        const int width = std::min(x1 - x0, cell - 1);
        const int height = std::min(y1 - y0, cell);
        if (width <= 0 || height <= 0) continue;
        std::vector<unsigned char> bitmap(static_cast<size_t>(width) * height);
        stbtt_MakeGlyphBitmap(&font, bitmap.data(), width, height, width, scale, scale, glyph);
        const int left = std::max(0, x0) + 1;
        const int top = std::clamp(baseline + y0, 0, cell - height);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width && left + x < cell; ++x)
                image[static_cast<size_t>(cellY + top + y) * imageWidth + cellX + left + x] =
                    bitmap[static_cast<size_t>(y) * width + x];
    }
}

// The engine's advance rule, for the built-in font's stored table.
int advanceOf(const std::vector<unsigned char>& image, int imageWidth, int cell, int glyph) {
    if (glyph >= 16 && glyph <= 25) return static_cast<int>(cell * 0.55f);
    if (glyph == 0) return static_cast<int>(cell * 0.4f);
    const int cellX = (glyph % 16) * cell, cellY = (glyph / 16) * cell;
    int highest = 0;
    for (int y = 0; y < cell; ++y)
        for (int x = 0; x < cell; ++x)
            if (image[static_cast<size_t>(cellY + y) * imageWidth + cellX + x] > 32) highest = std::max(highest, x);
    return highest > 0 ? static_cast<int>(highest * 0.9f) : static_cast<int>(cell * 0.7f);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: make_font <regular.ttf> <bold.ttf> <out.png> <out.inc>\n");
        return 2;
    }
    std::vector<unsigned char> regularData, boldData;
    if (!readFile(argv[1], regularData) || !readFile(argv[2], boldData)) {
        std::fprintf(stderr, "make_font: can't read the fonts\n");
        return 1;
    }
    stbtt_fontinfo regular{}, bold{};
    if (!stbtt_InitFont(&regular, regularData.data(), 0) || !stbtt_InitFont(&bold, boldData.data(), 0)) {
        std::fprintf(stderr, "make_font: not a TrueType font\n");
        return 1;
    }

    constexpr int kCell = 32, kSize = 16 * kCell;
    std::vector<unsigned char> image(static_cast<size_t>(kSize) * kSize, 0);
    renderGrid(regular, kCell, 0, kSize, image);
    renderGrid(bold, kCell, 8, kSize, image);
    if (!stbi_write_png(argv[3], kSize, kSize, 1, image.data(), kSize)) {
        std::fprintf(stderr, "make_font: can't write %s\n", argv[3]);
        return 1;
    }

    constexpr int kSmallCell = 16, kSmallWidth = 256, kSmallHeight = 128;
    std::vector<unsigned char> small(static_cast<size_t>(kSmallWidth) * kSmallHeight, 0);
    renderGrid(regular, kSmallCell, 0, kSmallWidth, small);
    std::ostringstream out;
    out << "// Generated by tools/fontgen/make_font from DejaVu Sans; do not edit.\n"
           "// The built-in font: 256x128 pixels, 16x8 cells of 16x16, characters 32..159, four bits per\n"
           "// pixel (high nibble first), and the advance of each glyph in cell pixels.\n";
    out << "static const unsigned char kEmbeddedFontPixels4[" << small.size() / 2 << "] = {";
    for (size_t i = 0; i < small.size(); i += 2) {
        if (i % 32 == 0) out << "\n   ";
        const unsigned value = (small[i] >> 4) << 4 | (small[i + 1] >> 4);
        out << " " << value << ",";
    }
    out << "\n};\n";
    out << "static const int kEmbeddedFontWidths[128] = {";
    for (int glyph = 0; glyph < 128; ++glyph) {
        if (glyph % 16 == 0) out << "\n   ";
        out << " " << advanceOf(small, kSmallWidth, kSmallCell, glyph) << ",";
    }
    out << "\n};\n";
    std::ofstream inc(argv[4], std::ios::binary | std::ios::trunc);
    inc << out.str();
    if (!inc) {
        std::fprintf(stderr, "make_font: can't write %s\n", argv[4]);
        return 1;
    }
    return 0;
}
