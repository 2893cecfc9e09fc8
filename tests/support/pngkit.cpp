/*
 * Builds image files in memory as byte vectors and damages them on request. The encoder writes the
 * signature and header, then optional and palette chunks, then the zlib-packed rows cut into IDAT
 * pieces; put_chunk frames each chunk. The walker turns such bytes back into offsets, which the
 * two damaging functions use to patch the file in place. Nothing is kept between calls, but one
 * encode may ask the art function for the same pixel several times, so it must answer alike each
 * time.
 */
#include "pngkit.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace pngkit {

namespace {

constexpr uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
constexpr size_t chunk_overhead_bytes = 12;  // length, type, CRC

// PNG integers go most significant byte first: 0x01020304 is stored as 01 02 03 04.
void put32(bytes& out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(uint8_t(v >> shift));
}

// Reads four bytes unchecked, so at + 4 must not pass the end; the chunk walker's loop condition
// sees to that.
uint32_t get32(const bytes& in, size_t at)
{
    return uint32_t(in[at]) << 24 | uint32_t(in[at + 1]) << 16 | uint32_t(in[at + 2]) << 8 |
           in[at + 3];
}

void put_chunk(bytes& out, const char* type, const uint8_t* data, size_t n)
{
    put32(out, uint32_t(n));
    size_t type_at = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data, data + n);
    // The CRC covers type and data but not the length, which is why type_at is taken after the
    // length is written.
    uLong crc = crc32(0, out.data() + type_at, uInt(4 + n));
    put32(out, uint32_t(crc));
}

void put_chunk(bytes& out, const char* type, const bytes& data)
{
    put_chunk(out, type, data.data(), data.size());
}

// A sample of the given depth: 16-bit samples repeat the byte, so 8-bit readers see it exactly.
void put_sample(bytes& out, uint8_t v, uint8_t depth)
{
    out.push_back(v);
    if (depth == 16)
        out.push_back(v);
}

// Entries stand in the order the art first shows them, row by row. Alpha is part of the
// comparison, so one colour with two alphas takes two entries.
std::vector<rgba> palette_of(const png_spec& s)
{
    std::vector<rgba> pal;
    for (int32_t y = 0; y < s.h; y++) {
        for (int32_t x = 0; x < s.w; x++) {
            rgba p = s.art(x, y);
            auto same = [&](const rgba& q) { return std::memcmp(&p, &q, sizeof p) == 0; };
            if (std::none_of(pal.begin(), pal.end(), same))
                pal.push_back(p);
        }
    }
    return pal;
}

// Each row is a filter byte and then its samples: 10 RGB pixels take 31 bytes at depth 8 and 61 at
// depth 16.
bytes image_rows(const png_spec& s, const std::vector<rgba>& pal)
{
    bytes raw;
    for (int32_t y = 0; y < s.h; y++) {
        raw.push_back(0);  // filter: none
        for (int32_t x = 0; x < s.w; x++) {
            rgba p = s.art(x, y);
            switch (s.type) {
            case GREY:
                put_sample(raw, p.r, s.depth);
                break;
            case GREY_ALPHA:
                put_sample(raw, p.r, s.depth);
                put_sample(raw, p.a, s.depth);
                break;
            case RGB:
                put_sample(raw, p.r, s.depth);
                put_sample(raw, p.g, s.depth);
                put_sample(raw, p.b, s.depth);
                break;
            case RGBA:
                put_sample(raw, p.r, s.depth);
                put_sample(raw, p.g, s.depth);
                put_sample(raw, p.b, s.depth);
                put_sample(raw, p.a, s.depth);
                break;
            case PALETTE: {
                auto same = [&](const rgba& q) { return std::memcmp(&p, &q, sizeof p) == 0; };
                // The search cannot miss, since pal was gathered from the same art; the index fits
                // its byte as long as there are at most 256 entries.
                raw.push_back(uint8_t(std::find_if(pal.begin(), pal.end(), same) - pal.begin()));
                break;
            }
            }
        }
    }
    return raw;
}

bytes text_chunk(const char* key, const char* text)
{
    // The + 1 keeps the key's closing zero, which separates key from text in a tEXt chunk; the
    // text itself gets no terminator.
    bytes d(key, key + std::strlen(key) + 1);
    d.insert(d.end(), text, text + std::strlen(text));
    return d;
}

}  // namespace

bytes encode(const png_spec& s)
{
    bytes out(signature, signature + sizeof signature);

    bytes ihdr;
    put32(ihdr, uint32_t(s.w));
    put32(ihdr, uint32_t(s.h));
    ihdr.push_back(s.depth);
    ihdr.push_back(s.type);
    ihdr.push_back(0);  // deflate
    ihdr.push_back(0);  // adaptive filtering
    ihdr.push_back(0);  // not interlaced
    put_chunk(out, "IHDR", ihdr);

    if (s.ancillary) {
        bytes chrm;
        for (uint32_t v : {31270u, 32900u, 64000u, 33000u, 30000u, 60000u, 15000u, 6000u})
            put32(chrm, v);
        put_chunk(out, "cHRM", chrm);
        bytes gama;
        put32(gama, 45455);
        put_chunk(out, "gAMA", gama);
    }

    std::vector<rgba> pal;
    if (s.type == PALETTE) {
        pal = palette_of(s);
        bytes plte, trns;
        for (const rgba& p : pal) {
            plte.insert(plte.end(), {p.r, p.g, p.b});
            trns.push_back(p.a);
        }
        put_chunk(out, "PLTE", plte);
        // A tRNS chunk may be shorter than the palette, and entries it leaves out count as opaque.
        // Alphas 0, 255, 128, 255 shrink to 0, 255, 128; an all-opaque palette ends up with no
        // chunk.
        while (!trns.empty() && trns.back() == 255)
            trns.pop_back();
        if (s.trns && !trns.empty())
            put_chunk(out, "tRNS", trns);
    } else if (s.type == RGB && s.trns) {
        // An RGB file can name just one transparent colour, so the first alpha-0 pixel in row
        // order decides it. With w 10, i 23 is x 3, y 2.
        for (int32_t i = 0; i < s.w * s.h; i++) {
            rgba p = s.art(i % s.w, i / s.w);
            if (p.a == 0) {
                bytes trns;
                for (uint8_t v : {p.r, p.g, p.b}) {
                    // These samples take two bytes at either depth. A value of 0x12 becomes 12 12
                    // at depth 16, matching put_sample, and 00 12 at depth 8.
                    trns.push_back(s.depth == 16 ? v : 0);
                    trns.push_back(v);
                }
                put_chunk(out, "tRNS", trns);
                break;
            }
        }
    }

    if (s.ancillary) {
        put_chunk(out, "tEXt", text_chunk("Title", "KROMBLAX(?) test sheet"));
        const uint8_t time[7] = {0x07, 0xea, 12, 18, 13, 50, 0};
        put_chunk(out, "tIME", time, sizeof time);
    }

    bytes raw = image_rows(s, pal);
    // packed_n starts as the worst-case size and compress2 lowers it to the real one, so the loop
    // below goes by packed_n and not by packed.size().
    uLongf packed_n = compressBound(uLong(raw.size()));
    bytes packed(packed_n);
    compress2(packed.data(), &packed_n, raw.data(), uLong(raw.size()), 1);
    // The pieces form one zlib stream and must stay adjacent: 250 bytes with a limit of 100 give
    // 100, 100 and 50. The limit must be above 0 for the loop to advance.
    for (size_t at = 0; at < packed_n; at += s.idat_max_bytes) {
        size_t n = std::min<size_t>(s.idat_max_bytes, packed_n - at);
        put_chunk(out, "IDAT", packed.data() + at, n);
    }

    if (s.ancillary)
        put_chunk(out, "tEXt", text_chunk("Comment", "drawn for the loader tests"));
    put_chunk(out, "IEND", nullptr, 0);
    return out;
}

std::vector<chunk_pos> chunks(const bytes& png)
{
    std::vector<chunk_pos> list;
    size_t at = sizeof signature;
    while (at + chunk_overhead_bytes <= png.size()) {
        chunk_pos c{at, get32(png, at), std::string(png.begin() + at + 4, png.begin() + at + 8)};
        list.push_back(c);
        if (c.type == "IEND")
            break;
        // IHDR at offset 8 with 13 bytes of data puts the next chunk at 8 + 12 + 13 = 33.
        at += chunk_overhead_bytes + c.length;
    }
    return list;
}

void break_crc(bytes& png, const chunk_pos& c)
{
    // The CRC follows the 4-byte length, the 4-byte type and the data. A second call on the same
    // chunk undoes the first.
    png[c.offset + 8 + c.length] ^= 0x5a;
}

// c keeps the old length, so break_crc with the same c still finds the real CRC afterwards.
void set_length(bytes& png, const chunk_pos& c, uint32_t length)
{
    for (int i = 0; i < 4; i++)
        png[c.offset + i] = uint8_t(length >> (24 - 8 * i));
}

bytes encode_bmp(int32_t w, int32_t h, art_fn art)
{
    // BMP rows are padded to a multiple of 4 bytes: w 5 needs 15 and gets 16, w 4 needs 12 and
    // keeps 12.
    const uint32_t row_bytes = (uint32_t(w) * 3 + 3) & ~3u;
    const uint32_t pixel_bytes = row_bytes * uint32_t(h);
    bytes out;
    // Appends the low n bytes of v, least significant first, the reverse of put32.
    auto le = [&](uint32_t v, int n) {
        for (int i = 0; i < n; i++)
            out.push_back(uint8_t(v >> (8 * i)));
    };
    out.push_back('B');
    out.push_back('M');
    le(54 + pixel_bytes, 4);
    le(0, 4);
    le(54, 4);  // pixels start after the two headers
    le(40, 4);
    le(uint32_t(w), 4);
    le(uint32_t(h), 4);  // positive: rows stored bottom-up
    le(1, 2);
    le(24, 2);
    le(0, 4);  // uncompressed
    le(pixel_bytes, 4);
    le(2835, 4);
    le(2835, 4);
    le(0, 4);
    le(0, 4);
    for (int32_t y = h - 1; y >= 0; y--) {
        size_t start = out.size();
        for (int32_t x = 0; x < w; x++) {
            rgba p = art(x, y);
            out.insert(out.end(), {p.b, p.g, p.r});
        }
        out.resize(start + row_bytes, 0);
    }
    return out;
}

bool write_file(const char* path, const bytes& data)
{
    FILE* f = std::fopen(path, "wb");
    if (!f)
        return false;
    bool ok = data.empty() || std::fwrite(data.data(), 1, data.size(), f) == data.size();
    // fclose stands first so that the file is closed even after a short write; buffered data that
    // fails to reach the disk shows up here too.
    return std::fclose(f) == 0 && ok;
}

}  // namespace pngkit
