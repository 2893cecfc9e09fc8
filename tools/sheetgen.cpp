// Turns the sprite sheet's text source into the PNG the game loads.
//
//   sheetgen <sheet.txt> <out.png>                the whole sheet
//   sheetgen --icon <scale> <sheet.txt> <out.png> the ship cell alone, scaled up
//
// The PNG is an 8-bit palette image whose '.' entry is the one fully transparent
// colour, which SDL_image turns into a colour key. Nothing but the standard library:
// the deflate stream is made of stored blocks, so the bytes depend on the source alone.
//
// Source, line by line ('#' starts a comment line, blank lines are skipped):
//   sheet <width> <height>
//   palette
//   <char> <rrggbb> [words]        one colour; '. transparent' is required
//   cell <name> <x> <y> <w> <h>    then exactly <h> rows of <w> palette characters

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The game's look is a small palette; a seventeenth colour is a slip, not a choice.
constexpr int32_t max_colours = 16;
// At this limit a sheet has 4096 * 4096 = 16777216 pixels, so its int32_t pixel indices cannot
// overflow.
constexpr int32_t max_sheet_side_px = 4096;
constexpr int32_t max_icon_scale = 64;
constexpr char transparent_char = '.';
constexpr const char* icon_cell_name = "ship";

// One palette entry. Its position in the palette, not its key, is what a pixel stores.
struct colour {
    char key;
    uint8_t r, g, b;
};

// A rectangle in sheet pixels. sheet_add_cell admits it only if it lies wholly inside the sheet
// and shares no pixel with an earlier cell.
struct sheet_cell {
    std::string name;
    int32_t x, y, w, h;
};

// Everything a source says, as indices into the palette; index 0 is transparent.
struct sheet {
    int32_t w = 0, h = 0;
    std::vector<colour> palette;
    std::vector<sheet_cell> cells;
    // Row by row, w * h entries. They start at 0, so whatever no cell covers stays transparent.
    std::vector<uint8_t> pixels;
};

// Shared with fail(), which prefixes its message with it. sheet_parse moves it on with each line
// read and leaves the bare file name at the end.
std::string where = "arguments";  // "file:line" once the source is being read

// The first fault ends the run, before anything is written.
[[noreturn]] void fail(const std::string& what)
{
    std::fprintf(stderr, "sheetgen: %s: %s\n", where.c_str(), what.c_str());
    std::exit(1);
}

// Splits on spaces and tabs, so no returned word is empty and callers may read its first
// character. The views point into the caller's line and go stale once that line is overwritten.
std::vector<std::string_view> words(std::string_view line)
{
    std::vector<std::string_view> out;
    size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t'))
            at++;
        size_t end = at;
        while (end < line.size() && line[end] != ' ' && line[end] != '\t')
            end++;
        if (end > at)
            out.push_back(line.substr(at, end - at));
        at = end;
    }
    return out;
}

// Accepts a word only if all of it is a decimal integer within lo..hi, both included. "12px" fails
// because parsing stops before the end, and a value too big for int32_t is reported as not a
// number.
int32_t number(std::string_view word, const char* what, int32_t lo, int32_t hi)
{
    int32_t v = 0;
    auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), v);
    if (ec != std::errc() || end != word.data() + word.size())
        fail(std::string(what) + " '" + std::string(word) + "' is not a number");
    if (v < lo || v > hi)
        fail(std::string(what) + " " + std::to_string(v) + " is outside " + std::to_string(lo) +
             ".." + std::to_string(hi));
    return v;
}

// Returns -1 for an unknown key. Callers use that both to detect duplicates and to reject stray
// characters in rows.
int32_t palette_index(const sheet& s, char key)
{
    for (size_t i = 0; i < s.palette.size(); i++)
        if (s.palette[i].key == key)
            return int32_t(i);
    return -1;
}

void sheet_add_colour(sheet& s, const std::vector<std::string_view>& w)
{
    if (w.size() < 2)
        fail("palette entry needs a character and a colour");
    const char key = w[0][0];
    // '#' is refused because a palette line starting with it would be skipped as a comment.
    if (key <= ' ' || key > '~' || key == '#')
        fail("palette character must be printable, not space or '#'");
    if (palette_index(s, key) >= 0)
        fail(std::string("palette character '") + key + "' is defined twice");
    if (key == transparent_char) {
        if (w[1] != "transparent")
            fail("'.' is the transparent colour and must say 'transparent'");
        // Going to the front shifts the colours already listed up by one. No pixel holds an index
        // yet, since sheet_parse refuses cells until '.' exists; later colours go to the back and
        // leave existing indices alone.
        s.palette.insert(s.palette.begin(), colour{key, 0, 0, 0});
    } else {
        if (w[1] == "transparent")
            fail("only '.' may be transparent");
        uint32_t rgb = 0;
        auto [end, ec] = std::from_chars(w[1].data(), w[1].data() + w[1].size(), rgb, 16);
        // The length test is needed as well, since from_chars would accept fewer digits. "ff8000"
        // splits into 255, 128, 0.
        if (w[1].size() != 6 || ec != std::errc() || end != w[1].data() + w[1].size())
            fail("colour '" + std::string(w[1]) + "' is not rrggbb hex");
        s.palette.push_back(colour{key, uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb)});
    }
    if (int32_t(s.palette.size()) > max_colours)
        fail("too many colours: at most " + std::to_string(max_colours) + " with transparent");
}

sheet_cell sheet_add_cell(sheet& s, const std::vector<std::string_view>& w)
{
    if (s.w == 0)
        fail("'sheet <width> <height>' must come before the first cell");
    if (w.size() != 6)
        fail("expected 'cell <name> <x> <y> <w> <h>'");
    sheet_cell c;
    c.name = std::string(w[1]);
    // The order matters: x and y are checked first because they bound the width and height. On a
    // sheet 64 wide, x = 60 leaves a width of 1 to 4.
    c.x = number(w[2], "cell x", 0, s.w - 1);
    c.y = number(w[3], "cell y", 0, s.h - 1);
    c.w = number(w[4], "cell width", 1, s.w - c.x);
    c.h = number(w[5], "cell height", 1, s.h - c.y);
    for (const sheet_cell& o : s.cells) {
        if (o.name == c.name)
            fail("cell " + c.name + " is defined twice");
        // Cells that only touch do not overlap: with x = 0, w = 8 beside x = 8, the test 8 < 0 + 8
        // is false.
        if (c.x < o.x + o.w && o.x < c.x + c.w && c.y < o.y + o.h && o.y < c.y + c.h)
            fail("cell " + c.name + " overlaps cell " + o.name);
    }
    s.cells.push_back(c);
    return c;
}

// Takes the line unsplit, so every character counts towards the width, trailing spaces included.
void sheet_add_row(sheet& s, const sheet_cell& c, int32_t row, std::string_view line)
{
    if (int32_t(line.size()) != c.w)
        fail("row " + std::to_string(row) + " of cell " + c.name + " is " +
             std::to_string(line.size()) + " characters wide, not " + std::to_string(c.w));
    for (int32_t i = 0; i < c.w; i++) {
        const int32_t idx = palette_index(s, line[size_t(i)]);
        if (idx < 0)
            fail(std::string("unknown character '") + line[size_t(i)] + "' in cell " + c.name);
        // In a sheet 64 wide, row 2, column 3 of a cell at (8, 16) lands at (16 + 2) * 64 + 8 + 3
        // = 1163.
        s.pixels[size_t((c.y + row) * s.w + c.x + i)] = uint8_t(idx);
    }
}

// Reads the source in one pass. The keyword of each line picks the branch, and a cell line also
// consumes its own rows, so the outer loop never sees them. Palette entries are recognised only
// between a palette line and the next sheet or cell line.
sheet sheet_parse(std::istream& in, const std::string& name)
{
    sheet s;
    bool in_palette = false;
    int32_t line_no = 0;
    std::string line;
    auto next_line = [&]() {
        if (!std::getline(in, line))
            return false;
        line_no++;
        where = name + ":" + std::to_string(line_no);
        // The file is opened in binary mode, so a CRLF ending leaves a '\r' here that would make
        // each row one character too wide.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        return true;
    };

    while (next_line()) {
        const std::vector<std::string_view> w = words(line);
        if (w.empty() || w[0][0] == '#')
            continue;
        if (w[0] == "sheet") {
            // The width doubles as the "size seen" flag, which works because number() refuses 0
            // below.
            if (s.w != 0)
                fail("sheet size given twice");
            if (w.size() != 3)
                fail("expected 'sheet <width> <height>'");
            s.w = number(w[1], "sheet width", 1, max_sheet_side_px);
            s.h = number(w[2], "sheet height", 1, max_sheet_side_px);
            s.pixels.assign(size_t(s.w) * size_t(s.h), 0);
            in_palette = false;
        } else if (w[0] == "palette") {
            in_palette = true;
        } else if (w[0] == "cell") {
            // Index 0 must be '.', because untouched pixels hold 0. A missing entry gives -1 and
            // fails here too.
            if (palette_index(s, transparent_char) != 0)
                fail("the palette must define '. transparent' before the first cell");
            in_palette = false;
            // The cell copies its name and numbers out now, because reading the rows overwrites
            // the line that w points into.
            const sheet_cell c = sheet_add_cell(s, w);
            for (int32_t row = 0; row < c.h; row++) {
                // Rows are read without the blank and comment checks, so a row starting with '#'
                // is an error rather than skipped.
                if (!next_line())
                    fail("cell " + c.name + " ends after " + std::to_string(row) + " of " +
                         std::to_string(c.h) + " rows");
                sheet_add_row(s, c, row, line);
            }
        } else if (in_palette && w[0].size() == 1) {
            sheet_add_colour(s, w);
        } else {
            fail("unexpected '" + std::string(w[0]) + "'");
        }
    }
    where = name;
    if (s.w == 0)
        fail("no 'sheet <width> <height>' line");
    if (s.cells.empty())
        fail("no cells");
    return s;
}

// --- PNG --------------------------------------------------------------------

constexpr std::array<uint8_t, 8> png_signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
constexpr uint8_t png_bit_depth = 8;
constexpr uint8_t png_colour_palette = 3;
constexpr uint8_t png_filter_none = 0;
constexpr uint8_t png_alpha_clear = 0;
constexpr uint8_t png_alpha_opaque = 255;
constexpr std::array<uint8_t, 2> zlib_header = {0x78, 0x01};  // deflate, 32K window, no dictionary
// A stored block gives its length in 16 bits.
constexpr size_t deflate_stored_max_bytes = 65535;

// Built at compile time. Each entry is its index after eight steps of the bit-reversed CRC-32
// polynomial; 128 shifts down to 1 in seven steps, and the eighth yields 0xedb88320.
constexpr std::array<uint32_t, 256> crc_table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t n = 0; n < 256; n++) {
        uint32_t c = n;
        for (int k = 0; k < 8; k++)
            c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
        t[n] = c;
    }
    return t;
}();

uint32_t png_crc32(const uint8_t* p, size_t n)
{
    uint32_t c = 0xffffffffu;
    for (size_t i = 0; i < n; i++)
        c = crc_table[(c ^ p[i]) & 0xff] ^ (c >> 8);
    return c ^ 0xffffffffu;
}

// Both sums are reduced at each byte, so they stay under 65521 and fit the two 16-bit halves. A
// single byte 1 gives a = 2, b = 2, hence 0x00020002; empty input gives 1.
uint32_t png_adler32(const std::vector<uint8_t>& data)
{
    constexpr uint32_t adler_mod = 65521;
    uint32_t a = 1, b = 0;
    for (uint8_t v : data) {
        a = (a + v) % adler_mod;
        b = (b + a) % adler_mod;
    }
    return b << 16 | a;
}

// PNG fields and the closing zlib checksum are big-endian, unlike the lengths inside deflate's
// stored blocks.
void put_be32(std::vector<uint8_t>& out, uint32_t v)
{
    out.push_back(uint8_t(v >> 24));
    out.push_back(uint8_t(v >> 16));
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

// The length counts the data alone, while the CRC covers type and data, so crc_from is taken after
// the length is written. Copying four characters drops the literal's terminator.
void png_chunk(std::vector<uint8_t>& out, const char (&type)[5], const std::vector<uint8_t>& data)
{
    put_be32(out, uint32_t(data.size()));
    const size_t crc_from = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    put_be32(out, png_crc32(out.data() + crc_from, out.size() - crc_from));
}

// A zlib stream that only stores: the sheet is tiny, and no compressor means no choices.
std::vector<uint8_t> zlib_stored(const std::vector<uint8_t>& raw)
{
    std::vector<uint8_t> z(zlib_header.begin(), zlib_header.end());
    size_t at = 0;
    // The body runs at least once, so empty input still gets its final block. 70000 bytes become a
    // block of 65535 with last false, then one of 4465 with last true.
    do {
        const size_t n = std::min(deflate_stored_max_bytes, raw.size() - at);
        const bool last = at + n == raw.size();
        z.push_back(last ? 1 : 0);  // BFINAL, BTYPE 00 = stored
        // Length, low byte first, then its complement, which decoders check: n = 5 gives 05 00 fa
        // ff.
        z.push_back(uint8_t(n));
        z.push_back(uint8_t(n >> 8));
        z.push_back(uint8_t(~n));
        z.push_back(uint8_t(~n >> 8));
        z.insert(z.end(), raw.begin() + long(at), raw.begin() + long(at + n));
        at += n;
    } while (at < raw.size());
    put_be32(z, png_adler32(raw));
    return z;
}

std::vector<uint8_t> png_encode(int32_t w, int32_t h, const std::vector<colour>& palette,
                                const std::vector<uint8_t>& pixels)
{
    std::vector<uint8_t> out(png_signature.begin(), png_signature.end());

    std::vector<uint8_t> ihdr;
    put_be32(ihdr, uint32_t(w));
    put_be32(ihdr, uint32_t(h));
    // The zeros select PNG's standard compression and filter methods and no interlacing.
    ihdr.insert(ihdr.end(), {png_bit_depth, png_colour_palette, 0, 0, 0});
    png_chunk(out, "IHDR", ihdr);

    std::vector<uint8_t> plte, trns;
    for (const colour& c : palette) {
        plte.insert(plte.end(), {c.r, c.g, c.b});
        // One alpha per palette entry in the same order, so tRNS lines up with PLTE. PNG requires
        // both ahead of IDAT, and tRNS after PLTE.
        trns.push_back(c.key == transparent_char ? png_alpha_clear : png_alpha_opaque);
    }
    png_chunk(out, "PLTE", plte);
    png_chunk(out, "tRNS", trns);

    std::vector<uint8_t> raw;
    // Each row carries a leading filter byte, so a 4x2 image takes 5 * 2 = 10 bytes.
    raw.reserve(size_t(w + 1) * size_t(h));
    for (int32_t y = 0; y < h; y++) {
        raw.push_back(png_filter_none);
        raw.insert(raw.end(), pixels.begin() + long(y) * w, pixels.begin() + long(y + 1) * w);
    }
    png_chunk(out, "IDAT", zlib_stored(raw));
    png_chunk(out, "IEND", {});
    return out;
}

// Enlarges by repeating pixels: integer division maps each output pixel back to its source. At
// scale 3, columns 0 to 2 read cell column 0 and columns 3 to 5 read column 1. The result keeps
// palette indices, so the palette still applies.
std::vector<uint8_t> icon_pixels(const sheet& s, const sheet_cell& c, int32_t scale)
{
    const int32_t w = c.w * scale, h = c.h * scale;
    std::vector<uint8_t> px(size_t(w) * size_t(h));
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++)
            px[size_t(y * w + x)] = s.pixels[size_t((c.y + y / scale) * s.w + c.x + x / scale)];
    return px;
}

// Returns 2 for main to exit with, distinct from the 1 used for other failures.
int usage()
{
    std::fputs("usage: sheetgen <sheet.txt> <out.png>\n"
               "       sheetgen --icon <scale> <sheet.txt> <out.png>\n",
               stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    int32_t scale = 0;  // 0: the whole sheet
    int first = 1;
    if (argc == 5 && std::string_view(argv[1]) == "--icon") {
        // The lower bound of 1 keeps 0 free to mean the whole sheet.
        scale = number(argv[2], "icon scale", 1, max_icon_scale);
        first = 3;
    } else if (argc != 3) {
        return usage();
    }
    const std::string src_path = argv[first];
    const std::string out_path = argv[first + 1];

    std::ifstream in(src_path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "sheetgen: cannot read %s\n", src_path.c_str());
        return 1;
    }
    const sheet s = sheet_parse(in, src_path);

    std::vector<uint8_t> png;
    if (scale == 0) {
        png = png_encode(s.w, s.h, s.palette, s.pixels);
    } else {
        const sheet_cell* ship = nullptr;
        // Cell names are unique, so at most one matches. The pointer stays valid because s is
        // const from here on.
        for (const sheet_cell& c : s.cells)
            if (c.name == icon_cell_name)
                ship = &c;
        if (!ship)
            fail(std::string("no cell named ") + icon_cell_name + " for the icon");
        png = png_encode(ship->w * scale, ship->h * scale, s.palette, icon_pixels(s, *ship, scale));
    }

    // Opened only once the whole PNG is in memory, so a faulty source leaves an existing output
    // file untouched.
    std::ofstream out(out_path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
    // Closing flushes the buffer, so a late write error shows in the stream state tested next.
    out.close();
    if (!out) {
        std::fprintf(stderr, "sheetgen: cannot write %s\n", out_path.c_str());
        std::remove(out_path.c_str());
        return 1;
    }
    return 0;
}
