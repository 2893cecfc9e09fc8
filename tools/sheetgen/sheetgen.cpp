// Turns the sprite sheet's text source into the PNG the game loads.
//
//   sheetgen [--compress] <sheet.txt> <out.png>                   the whole sheet
//   sheetgen [--compress] --icon <scale> <sheet.txt> <out.png>    the ship cell alone, scaled up
//   sheetgen [--compress] --maskable <side> <sheet.txt> <out.png> the ship on black, inside the
//                                                                 circle a launcher's mask keeps
//
// The PNG is an 8-bit palette image whose '.' entry is the one fully transparent
// colour, which SDL_image turns into a colour key (a maskable icon has none: '.' is
// opaque black there). Nothing but the standard library: the deflate stream is made of
// stored blocks, or with --compress of fixed codes that only look for repeats of the
// byte before and of the row above, so the bytes depend on the source alone. Files sent
// over a network want --compress: a 512 px icon is 263 KB stored and 6 KB compressed.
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
constexpr int32_t max_sheet_side_px = 4096;
constexpr int32_t max_icon_scale = 64;
constexpr int32_t max_maskable_side_px = 2048;
// A launcher cuts a maskable icon to a shape of its own; it always keeps the circle of
// this radius around the centre.
constexpr int32_t maskable_safe_radius_percent = 40;
constexpr char transparent_char = '.';
constexpr const char* icon_cell_name = "ship";

struct colour {
    char key;
    uint8_t r, g, b;
};

struct sheet_cell {
    std::string name;
    int32_t x, y, w, h;
};

// Everything a source says, as indices into the palette; index 0 is transparent.
struct sheet {
    int32_t w = 0, h = 0;
    std::vector<colour> palette;
    std::vector<sheet_cell> cells;
    std::vector<uint8_t> pixels;
};

std::string where = "arguments";  // "file:line" once the source is being read

// The first fault ends the run, before anything is written.
[[noreturn]] void fail(const std::string& what)
{
    std::fprintf(stderr, "sheetgen: %s: %s\n", where.c_str(), what.c_str());
    std::exit(1);
}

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
    if (key <= ' ' || key > '~' || key == '#')
        fail("palette character must be printable, not space or '#'");
    if (palette_index(s, key) >= 0)
        fail(std::string("palette character '") + key + "' is defined twice");
    if (key == transparent_char) {
        if (w[1] != "transparent")
            fail("'.' is the transparent colour and must say 'transparent'");
        s.palette.insert(s.palette.begin(), colour{key, 0, 0, 0});
    } else {
        if (w[1] == "transparent")
            fail("only '.' may be transparent");
        uint32_t rgb = 0;
        auto [end, ec] = std::from_chars(w[1].data(), w[1].data() + w[1].size(), rgb, 16);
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
    c.x = number(w[2], "cell x", 0, s.w - 1);
    c.y = number(w[3], "cell y", 0, s.h - 1);
    c.w = number(w[4], "cell width", 1, s.w - c.x);
    c.h = number(w[5], "cell height", 1, s.h - c.y);
    for (const sheet_cell& o : s.cells) {
        if (o.name == c.name)
            fail("cell " + c.name + " is defined twice");
        if (c.x < o.x + o.w && o.x < c.x + c.w && c.y < o.y + o.h && o.y < c.y + c.h)
            fail("cell " + c.name + " overlaps cell " + o.name);
    }
    s.cells.push_back(c);
    return c;
}

void sheet_add_row(sheet& s, const sheet_cell& c, int32_t row, std::string_view line)
{
    if (int32_t(line.size()) != c.w)
        fail("row " + std::to_string(row) + " of cell " + c.name + " is " +
             std::to_string(line.size()) + " characters wide, not " + std::to_string(c.w));
    for (int32_t i = 0; i < c.w; i++) {
        const int32_t idx = palette_index(s, line[size_t(i)]);
        if (idx < 0)
            fail(std::string("unknown character '") + line[size_t(i)] + "' in cell " + c.name);
        s.pixels[size_t((c.y + row) * s.w + c.x + i)] = uint8_t(idx);
    }
}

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
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        return true;
    };

    while (next_line()) {
        const std::vector<std::string_view> w = words(line);
        if (w.empty() || w[0][0] == '#')
            continue;
        if (w[0] == "sheet") {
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
            if (palette_index(s, transparent_char) != 0)
                fail("the palette must define '. transparent' before the first cell");
            in_palette = false;
            const sheet_cell c = sheet_add_cell(s, w);
            for (int32_t row = 0; row < c.h; row++) {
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
constexpr size_t deflate_stored_max_bytes = 65535;
constexpr size_t deflate_window_bytes = 32768;
constexpr size_t deflate_match_min = 3;
constexpr size_t deflate_match_max = 258;
constexpr uint32_t deflate_end_of_block = 256;
// Lengths and distances: each code's smallest value and its count of extra bits (RFC 1951 3.2.5).
constexpr std::array<uint16_t, 29> deflate_length_base = {
    3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31,
    35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<uint8_t, 29> deflate_length_extra = {
    0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<uint16_t, 30> deflate_distance_base = {
    1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193,
    257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<uint8_t, 30> deflate_distance_extra = {
    0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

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

void put_be32(std::vector<uint8_t>& out, uint32_t v)
{
    out.push_back(uint8_t(v >> 24));
    out.push_back(uint8_t(v >> 16));
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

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
    do {
        const size_t n = std::min(deflate_stored_max_bytes, raw.size() - at);
        const bool last = at + n == raw.size();
        z.push_back(last ? 1 : 0);  // BFINAL, BTYPE 00 = stored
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

// Deflate's bits go out least significant first; its Huffman codes most significant first.
struct bit_writer {
    std::vector<uint8_t>& out;
    uint32_t pending = 0;
    int32_t count = 0;

    void put(uint32_t value, int32_t bits)
    {
        pending |= value << count;
        count += bits;
        for (; count >= 8; count -= 8) {
            out.push_back(uint8_t(pending));
            pending >>= 8;
        }
    }
    void put_code(uint32_t code, int32_t bits)
    {
        uint32_t reversed = 0;
        for (int32_t i = 0; i < bits; i++)
            reversed |= (code >> i & 1) << (bits - 1 - i);
        put(reversed, bits);
    }
    void flush()
    {
        if (count > 0)
            out.push_back(uint8_t(pending));
        pending = 0;
        count = 0;
    }
};

// The fixed literal/length code (RFC 1951 3.2.6).
void put_fixed_symbol(bit_writer& bits, uint32_t symbol)
{
    if (symbol < 144)
        bits.put_code(0x30 + symbol, 8);
    else if (symbol < 256)
        bits.put_code(0x190 + symbol - 144, 9);
    else if (symbol < 280)
        bits.put_code(symbol - 256, 7);
    else
        bits.put_code(0xc0 + symbol - 280, 8);
}

void put_fixed_match(bit_writer& bits, size_t length, size_t distance)
{
    size_t l = deflate_length_base.size() - 1;
    while (deflate_length_base[l] > length)
        l--;
    put_fixed_symbol(bits, uint32_t(deflate_end_of_block + 1 + l));
    bits.put(uint32_t(length - deflate_length_base[l]), deflate_length_extra[l]);
    size_t d = deflate_distance_base.size() - 1;
    while (deflate_distance_base[d] > distance)
        d--;
    bits.put_code(uint32_t(d), 5);
    bits.put(uint32_t(distance - deflate_distance_base[d]), deflate_distance_extra[d]);
}

// One block of fixed codes. A scaled-up cell is runs of one colour and rows that repeat
// the row above, so those are the only two places a match is looked for.
std::vector<uint8_t> zlib_fixed(const std::vector<uint8_t>& raw, size_t row_bytes)
{
    std::vector<uint8_t> z(zlib_header.begin(), zlib_header.end());
    bit_writer bits{z};
    bits.put(1, 1);  // BFINAL
    bits.put(1, 2);  // BTYPE 01 = fixed codes
    size_t at = 0;
    while (at < raw.size()) {
        size_t best = 0, best_distance = 0;
        for (const size_t distance : {size_t(1), row_bytes}) {
            if (distance > at || distance > deflate_window_bytes)
                continue;
            size_t n = 0;
            while (n < deflate_match_max && at + n < raw.size() && raw[at + n] == raw[at + n - distance])
                n++;
            if (n > best) {
                best = n;
                best_distance = distance;
            }
        }
        if (best >= deflate_match_min) {
            put_fixed_match(bits, best, best_distance);
            at += best;
        } else {
            put_fixed_symbol(bits, raw[at]);
            at++;
        }
    }
    put_fixed_symbol(bits, deflate_end_of_block);
    bits.flush();
    put_be32(z, png_adler32(raw));
    return z;
}

struct png_form {
    bool opaque = false;    // no tRNS chunk: '.' shows as its colour, black
    bool compress = false;  // fixed codes rather than stored blocks
};

std::vector<uint8_t> png_encode(int32_t w, int32_t h, const std::vector<colour>& palette,
                                const std::vector<uint8_t>& pixels, png_form form)
{
    std::vector<uint8_t> out(png_signature.begin(), png_signature.end());

    std::vector<uint8_t> ihdr;
    put_be32(ihdr, uint32_t(w));
    put_be32(ihdr, uint32_t(h));
    ihdr.insert(ihdr.end(), {png_bit_depth, png_colour_palette, 0, 0, 0});
    png_chunk(out, "IHDR", ihdr);

    std::vector<uint8_t> plte, trns;
    for (const colour& c : palette) {
        plte.insert(plte.end(), {c.r, c.g, c.b});
        trns.push_back(c.key == transparent_char ? png_alpha_clear : png_alpha_opaque);
    }
    png_chunk(out, "PLTE", plte);
    if (!form.opaque)
        png_chunk(out, "tRNS", trns);

    std::vector<uint8_t> raw;
    raw.reserve(size_t(w + 1) * size_t(h));
    for (int32_t y = 0; y < h; y++) {
        raw.push_back(png_filter_none);
        raw.insert(raw.end(), pixels.begin() + long(y) * w, pixels.begin() + long(y + 1) * w);
    }
    png_chunk(out, "IDAT", form.compress ? zlib_fixed(raw, size_t(w) + 1) : zlib_stored(raw));
    png_chunk(out, "IEND", {});
    return out;
}

std::vector<uint8_t> icon_pixels(const sheet& s, const sheet_cell& c, int32_t scale)
{
    const int32_t w = c.w * scale, h = c.h * scale;
    std::vector<uint8_t> px(size_t(w) * size_t(h));
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++)
            px[size_t(y * w + x)] = s.pixels[size_t((c.y + y / scale) * s.w + c.x + x / scale)];
    return px;
}

// Whether a point, in pixels from the icon's top left corner, is inside the safe circle.
bool in_safe_zone(int32_t side, int32_t x, int32_t y)
{
    // Doubled, so the centre of an odd side is a whole number too.
    const int64_t dx = 2 * int64_t(x) - side, dy = 2 * int64_t(y) - side;
    const int64_t diameter_percent = 2 * int64_t(maskable_safe_radius_percent) * side;
    return (dx * dx + dy * dy) * 100 * 100 <= diameter_percent * diameter_percent;
}

// The cell at the largest whole scale whose every opaque pixel, corners and all, lies in
// the safe circle, centred on a side x side square of '.'.
std::vector<uint8_t> maskable_pixels(const sheet& s, const sheet_cell& c, int32_t side)
{
    for (int32_t scale = std::min(side / c.w, side / c.h); scale >= 1; scale--) {
        const int32_t left = (side - c.w * scale) / 2, top = (side - c.h * scale) / 2;
        bool inside = true;
        for (int32_t y = 0; y < c.h && inside; y++)
            for (int32_t x = 0; x < c.w && inside; x++) {
                if (s.pixels[size_t((c.y + y) * s.w + c.x + x)] == 0)
                    continue;
                const int32_t x0 = left + x * scale, y0 = top + y * scale;
                inside = in_safe_zone(side, x0, y0) && in_safe_zone(side, x0 + scale, y0) &&
                         in_safe_zone(side, x0, y0 + scale) && in_safe_zone(side, x0 + scale, y0 + scale);
            }
        if (!inside)
            continue;
        const std::vector<uint8_t> cell = icon_pixels(s, c, scale);
        std::vector<uint8_t> px(size_t(side) * size_t(side));
        for (int32_t y = 0; y < c.h * scale; y++)
            std::copy_n(cell.begin() + long(y) * c.w * scale, c.w * scale,
                        px.begin() + long(top + y) * side + left);
        return px;
    }
    fail("a maskable icon of " + std::to_string(side) + " px is too small for cell " + c.name +
         " inside its safe circle");
}

int usage()
{
    std::fputs("usage: sheetgen [--compress] <sheet.txt> <out.png>\n"
               "       sheetgen [--compress] --icon <scale> <sheet.txt> <out.png>\n"
               "       sheetgen [--compress] --maskable <side> <sheet.txt> <out.png>\n",
               stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    int32_t scale = 0;  // neither: the whole sheet
    int32_t side = 0;
    png_form form;
    int first = 1;
    for (; first < argc && std::string_view(argv[first]).starts_with("--"); first++) {
        const std::string_view option = argv[first];
        if (option == "--compress") {
            form.compress = true;
        } else if (option == "--icon" && first + 1 < argc && scale == 0 && side == 0) {
            scale = number(argv[++first], "icon scale", 1, max_icon_scale);
        } else if (option == "--maskable" && first + 1 < argc && scale == 0 && side == 0) {
            side = number(argv[++first], "maskable side", 1, max_maskable_side_px);
        } else {
            return usage();
        }
    }
    if (argc - first != 2)
        return usage();
    const std::string src_path = argv[first];
    const std::string out_path = argv[first + 1];

    std::ifstream in(src_path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "sheetgen: cannot read %s\n", src_path.c_str());
        return 1;
    }
    const sheet s = sheet_parse(in, src_path);

    std::vector<uint8_t> png;
    if (scale == 0 && side == 0) {
        png = png_encode(s.w, s.h, s.palette, s.pixels, form);
    } else {
        const sheet_cell* ship = nullptr;
        for (const sheet_cell& c : s.cells)
            if (c.name == icon_cell_name)
                ship = &c;
        if (!ship)
            fail(std::string("no cell named ") + icon_cell_name + " for the icon");
        if (side == 0) {
            png = png_encode(ship->w * scale, ship->h * scale, s.palette, icon_pixels(s, *ship, scale),
                             form);
        } else {
            form.opaque = true;
            png = png_encode(side, side, s.palette, maskable_pixels(s, *ship, side), form);
        }
    }

    std::ofstream out(out_path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
    out.close();
    if (!out) {
        std::fprintf(stderr, "sheetgen: cannot write %s\n", out_path.c_str());
        std::remove(out_path.c_str());
        return 1;
    }
    return 0;
}
