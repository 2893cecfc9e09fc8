// sheetgen run as the build runs it: what it writes, read back with zlib, and how it
// refuses a source it cannot trust.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

using bytes = std::vector<uint8_t>;

// status is the exit code, or -1 when the process did not exit normally; err holds what it wrote
// to stderr.
struct run_result {
    int status;
    std::string err;
};

// Each test gets its own temporary directory, made in SetUp and deleted with its contents in
// TearDown, so file names such as s.txt can repeat between tests.
class Sheetgen : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "sheetgen-test-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override { fs::remove_all(dir); }

    fs::path write_source(const std::string& name, const std::string& text) const
    {
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before sheetgen opens it.
        std::ofstream(dir / name, std::ios::binary) << text;
        return dir / name;
    }

    // Runs through the shell, which splits args at spaces, so the paths in it must hold no spaces
    // or shell characters. stderr goes to a file because std::system hands back only a status;
    // each run overwrites that file.
    run_result run(const std::string& args) const
    {
        const fs::path err = dir / "stderr.txt";
        const std::string cmd =
            std::string(KROMBLAX_EMULATOR) + " " + SHEETGEN + " " + args + " 2>" + err.string();
        const int raw = std::system(cmd.c_str());
        std::ifstream in(err);
        return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1,
                std::string(std::istreambuf_iterator<char>(in), {})};
    }

    fs::path dir;
};

// A file that cannot be opened gives no bytes, which chunks_of then reports as a bad signature.
bytes read_file(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return bytes(std::istreambuf_iterator<char>(in), {});
}

// PNG numbers are big-endian: 00 00 01 20 is 288. Widening a byte before the shift by 24 keeps it
// out of signed int. The caller must make sure that four bytes follow from at.
uint32_t be32(const bytes& b, size_t at)
{
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

struct chunk {
    std::string type;
    bytes data;
};

// Splits a PNG into chunks, failing the test on a bad signature or CRC.
std::vector<chunk> chunks_of(const bytes& png)
{
    static const bytes signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::vector<chunk> out;
    EXPECT_TRUE(png.size() >= 8 && bytes(png.begin(), png.begin() + 8) == signature);
    size_t at = 8;
    // A chunk is a 4-byte length, a 4-byte type, n data bytes and a 4-byte CRC, 12 + n in total;
    // IHDR with its 13 bytes moves at from 8 to 33. A length that runs past the end stops the
    // loop, and the size check after it then fails.
    while (at + 12 <= png.size()) {
        const uint32_t n = be32(png, at);
        if (at + 12 + n > png.size())
            break;
        chunk c{std::string(png.begin() + long(at) + 4, png.begin() + long(at) + 8),
                bytes(png.begin() + long(at) + 8, png.begin() + long(at) + 8 + n)};
        // The CRC covers type and data but not the length, hence 4 + n bytes from at + 4.
        const uint32_t want = uint32_t(crc32(0, png.data() + at + 4, 4 + n));
        EXPECT_EQ(be32(png, at + 8 + n), want) << "CRC of " << c.type;
        out.push_back(c);
        at += 12 + n;
    }
    EXPECT_EQ(at, png.size()) << "bytes after the last whole chunk";
    return out;
}

struct image {
    uint32_t w = 0, h = 0;
    bytes plte, trns;  // no trns: every entry opaque
    bytes indices;     // row by row, filter bytes removed
};

// Reads what sheetgen writes: the chunk order, the header fields and the pixel rows,
// with zlib checking the stream and its Adler-32.
image decode(const bytes& png)
{
    image im;
    const std::vector<chunk> cs = chunks_of(png);
    std::vector<std::string> order;
    for (const chunk& c : cs)
        order.push_back(c.type);
    // Five chunks mean that tRNS is there and IDAT is at index 3; with four it is at 2. Any other
    // count has failed the check by now and returns an empty image, since the indexing below could
    // run past the list.
    const bool keyed = order.size() == 5;
    if (keyed)
        EXPECT_EQ(order, (std::vector<std::string>{"IHDR", "PLTE", "tRNS", "IDAT", "IEND"}));
    else
        EXPECT_EQ(order, (std::vector<std::string>{"IHDR", "PLTE", "IDAT", "IEND"}));
    if (order.size() != 5 && order.size() != 4)
        return im;

    const bytes& ih = cs[0].data;
    EXPECT_EQ(ih.size(), 13u);
    im.w = be32(ih, 0);
    im.h = be32(ih, 4);
    EXPECT_EQ(bytes(ih.begin() + 8, ih.end()), (bytes{8, 3, 0, 0, 0})) << "8-bit palette";
    im.plte = cs[1].data;
    if (keyed)
        im.trns = cs[2].data;

    // Each row has a filter byte in front, so 5x4 pixels unpack to 6 * 4 = 24 bytes. got goes in
    // as the buffer size and comes back as the length written, so a stream that is too short or
    // too long is caught.
    const size_t row = im.w + 1;
    bytes raw(row * im.h);
    uLongf got = uLongf(raw.size());
    const bytes& idat = cs[keyed ? 3 : 2].data;
    EXPECT_EQ(uncompress(raw.data(), &got, idat.data(), uLong(idat.size())), Z_OK);
    EXPECT_EQ(got, raw.size());
    for (size_t y = 0; y < im.h; y++) {
        EXPECT_EQ(raw[y * row], 0) << "filter of row " << y;
        im.indices.insert(im.indices.end(), raw.begin() + long(y * row + 1),
                          raw.begin() + long((y + 1) * row));
    }
    return im;
}

// Two cells on a 5x4 sheet, with the transparent colour listed last: it still becomes
// entry 0, and the rest keep their order.
const std::string small_source = R"(# a comment
sheet 5 4

palette
r ff0000  red
g 00ff00
. transparent

cell ship 0 0 2 2
r.
gr
cell spot 3 1 2 3
..
.g
rr
)";

}  // namespace

// The spot cell starts at (3, 1): its first row is transparent, its second, '.g', puts a 2 at the
// end of row 2, and its last, 'rr', puts two 1s at the end of row 3.
TEST_F(Sheetgen, WritesThePaletteTheKeyAndEveryPixelOfTheSource)
{
    const fs::path out = dir / "out.png";
    ASSERT_EQ(run(write_source("s.txt", small_source).string() + " " + out.string()).status, 0);
    const image im = decode(read_file(out));
    EXPECT_EQ(im.w, 5u);
    EXPECT_EQ(im.h, 4u);
    EXPECT_EQ(im.plte, (bytes{0, 0, 0, 0xff, 0, 0, 0, 0xff, 0}));
    EXPECT_EQ(im.trns, (bytes{0, 255, 255})) << "one fully transparent entry, the rest opaque";
    // Outside the two cells everything is transparent.
    EXPECT_EQ(im.indices, (bytes{1, 0, 0, 0, 0,  //
                                 2, 1, 0, 0, 0,  //
                                 0, 0, 0, 0, 2,  //
                                 0, 0, 0, 1, 1}));
}

TEST_F(Sheetgen, GivesTheSameBytesEveryRun)
{
    const fs::path src = write_source("s.txt", small_source);
    ASSERT_EQ(run(src.string() + " " + (dir / "a.png").string()).status, 0);
    ASSERT_EQ(run(src.string() + " " + (dir / "b.png").string()).status, 0);
    EXPECT_EQ(read_file(dir / "a.png"), read_file(dir / "b.png"));
}

// Each source pixel becomes a 3x3 block, so the 2x2 ship gives 6x6, and pixel (4, 1) comes from
// ship[0 * 2 + 1] = 0. The palette and its key stay those of the whole sheet.
TEST_F(Sheetgen, IconIsTheShipCellAloneScaledUpPixelForPixel)
{
    const fs::path out = dir / "icon.png";
    ASSERT_EQ(run("--icon 3 " + write_source("s.txt", small_source).string() + " " + out.string()).status, 0);
    const image im = decode(read_file(out));
    ASSERT_EQ(im.w, 6u);
    ASSERT_EQ(im.h, 6u);
    EXPECT_EQ(im.plte, (bytes{0, 0, 0, 0xff, 0, 0, 0, 0xff, 0}));
    EXPECT_EQ(im.trns, (bytes{0, 255, 255}));
    const bytes ship = {1, 0, 2, 1};
    for (uint32_t y = 0; y < 6; y++)
        for (uint32_t x = 0; x < 6; x++)
            ASSERT_EQ(im.indices[y * 6 + x], ship[(y / 3) * 2 + x / 3]) << x << "," << y;
}

TEST_F(Sheetgen, SplitsPixelDataLargerThanOneStoredBlock)
{
    // 32x32 at scale 9 is 289 x 288 bytes of rows: more than a stored block's 65535.
    std::string src = "sheet 32 32\npalette\n. transparent\nw ffffff\ncell ship 0 0 32 32\n";
    // x == 32 adds the newline. 'w' falls where x + y is a multiple of 3, and the check at the end
    // finds the source pixel again by dividing by the scale, 9.
    for (int y = 0; y < 32; y++)
        for (int x = 0; x <= 32; x++)
            src += x == 32 ? '\n' : ((x + y) % 3 ? '.' : 'w');
    const fs::path out = dir / "big.png";
    ASSERT_EQ(run("--icon 9 " + write_source("s.txt", src).string() + " " + out.string()).status, 0);
    const image im = decode(read_file(out));
    ASSERT_EQ(im.w, 288u);
    ASSERT_EQ(im.indices.size(), 288u * 288u);
    for (uint32_t y = 0; y < 288; y++)
        for (uint32_t x = 0; x < 288; x++)
            ASSERT_EQ(im.indices[y * 288 + x], (x / 9 + y / 9) % 3 ? 0 : 1) << x << "," << y;
}

TEST_F(Sheetgen, MaskableIconIsTheShipOnOpaqueBlackInsideTheSafeCircle)
{
    // The safe circle of a 100 px icon has a radius of 40 px. The 2x2 ship's outer
    // corners are opaque, so at scale s they lie s * sqrt(2) from the centre: 28 fits
    // (39.6 px), 29 would not (41.0 px). 56 px centred on 100 starts at 22.
    const fs::path out = dir / "maskable.png";
    ASSERT_EQ(run("--maskable 100 " + write_source("s.txt", small_source).string() + " " + out.string()).status, 0);
    const image im = decode(read_file(out));
    ASSERT_EQ(im.w, 100u);
    ASSERT_EQ(im.h, 100u);
    EXPECT_EQ(im.plte, (bytes{0, 0, 0, 0xff, 0, 0, 0, 0xff, 0})) << "'.' is black";
    EXPECT_TRUE(im.trns.empty()) << "no transparent entry";
    const bytes ship = {1, 0, 2, 1};
    for (uint32_t y = 0; y < 100; y++)
        for (uint32_t x = 0; x < 100; x++) {
            // 2 * 28 = 56 pixels from 22 end at 77. Pixel (50, 22) is the first of the ship's
            // second column: ship[(50 - 22) / 28] = ship[1] = 0, the same entry as the background.
            const bool on_ship = x >= 22 && x < 78 && y >= 22 && y < 78;
            ASSERT_EQ(im.indices[y * 100 + x], on_ship ? ship[((y - 22) / 28) * 2 + (x - 22) / 28] : 0)
                << x << "," << y;
        }
}

TEST_F(Sheetgen, CompressedIsSmallerWithTheSamePixels)
{
    // Three colours in diagonal stripes: runs, repeated rows and rows that differ, in
    // rows longer than a match can be.
    std::string src = "sheet 40 32\npalette\n. transparent\nw ffffff\nb 0000ff\ncell ship 0 0 32 32\n";
    // y / 2 makes rows 0 and 1 equal and shifts the stripes by one for rows 2 and 3.
    for (int y = 0; y < 32; y++)
        for (int x = 0; x <= 32; x++)
            src += x == 32 ? '\n' : ".wb"[(x + y / 2) % 3];
    // One coloured pixel in the sheet's last corner, (39, 31), so the plain sheet's pixel data
    // does not end in the transparent run before it.
    src += "cell dot 39 31 1 1\nb\n";
    const std::string source = write_source("s.txt", src).string();
    // Each form runs with and without --compress. At scale 9 a row is 288 pixels, more than
    // deflate's longest match of 258.
    for (const std::string form : {"", "--icon 1 ", "--icon 9 ", "--maskable 300 "}) {
        const fs::path stored = dir / "stored.png", compressed = dir / "compressed.png";
        ASSERT_EQ(run(form + source + " " + stored.string()).status, 0) << form;
        ASSERT_EQ(run("--compress " + form + source + " " + compressed.string()).status, 0) << form;
        const image a = decode(read_file(stored)), b = decode(read_file(compressed));
        EXPECT_EQ(b.w, a.w) << form;
        EXPECT_EQ(b.h, a.h) << form;
        EXPECT_EQ(b.plte, a.plte) << form;
        EXPECT_EQ(b.trns, a.trns) << form;
        EXPECT_TRUE(b.indices == a.indices) << form;
        EXPECT_LT(fs::file_size(compressed), fs::file_size(stored)) << form;
    }
}

// --- refusals ---------------------------------------------------------------

struct bad_source {
    const char* name;
    std::string text;
    const char* says;  // part of the message, with the line where the fault is
};

void PrintTo(const bad_source& b, std::ostream* os) { *os << b.name; }

const std::string head = "sheet 4 4\npalette\n. transparent\na 102030\n";

std::string seventeen_colours()
{
    std::string s = "sheet 4 4\npalette\n. transparent\n";
    for (char k = 'a'; k < 'a' + 16; k++)
        s += std::string(1, k) + " 808080\n";
    return s;
}

// Sheetgen already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class Refuses : public Sheetgen, public ::testing::WithParamInterface<bad_source> {};

// The expected text may stand anywhere in stderr. The output file must not exist even empty, so a
// refused source leaves nothing that could pass for a result.
TEST_P(Refuses, WithAMessageAndNoOutput)
{
    const bad_source& b = GetParam();
    const fs::path out = dir / "out.png";
    const run_result r = run(write_source("bad.txt", b.text).string() + " " + out.string());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(b.says), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(out));
}

INSTANTIATE_TEST_SUITE_P(
    BadSources, Refuses,
    ::testing::Values(
        bad_source{"RowTooShort", head + "cell c 0 0 2 2\naa\na\n", "bad.txt:7: row 1 of cell c is 1 characters wide, not 2"},
        bad_source{"RowTooLong", head + "cell c 0 0 2 2\naaa\naa\n", "bad.txt:6: row 0 of cell c is 3 characters"},
        bad_source{"TrailingSpace", head + "cell c 0 0 2 1\naa \n", "bad.txt:6: row 0 of cell c is 3"},
        bad_source{"TooFewRows", head + "cell c 0 0 2 3\naa\naa\n", "cell c ends after 2 of 3 rows"},
        bad_source{"UnknownCharacter", head + "cell c 0 0 2 1\naZ\n", "bad.txt:6: unknown character 'Z' in cell c"},
        bad_source{"TooManyColours", seventeen_colours(), "bad.txt:19: too many colours: at most 16"},
        bad_source{"DotNotTransparent", "sheet 4 4\npalette\n. 000000\n", "bad.txt:3: '.' is the transparent colour"},
        bad_source{"SecondTransparent", head + "b transparent\n", "bad.txt:5: only '.' may be transparent"},
        bad_source{"NoTransparent", "sheet 4 4\npalette\na 102030\ncell c 0 0 1 1\na\n", "must define '. transparent'"},
        bad_source{"ShortHex", head + "b 12345\n", "bad.txt:5: colour '12345' is not rrggbb hex"},
        bad_source{"NotHex", head + "b 12345g\n", "colour '12345g' is not rrggbb hex"},
        bad_source{"ColourTwice", head + "a 102030\n", "bad.txt:5: palette character 'a' is defined twice"},
        bad_source{"CellPastTheRightEdge", head + "cell c 2 0 3 1\naaa\n", "bad.txt:5: cell width 3 is outside 1..2"},
        bad_source{"CellPastTheBottom", head + "cell c 0 4 1 1\na\n", "cell y 4 is outside 0..3"},
        bad_source{"CellsOverlap", head + "cell c 0 0 2 2\naa\naa\ncell d 1 1 1 1\na\n", "bad.txt:8: cell d overlaps cell c"},
        bad_source{"CellNameTwice", head + "cell c 0 0 1 1\na\ncell c 2 2 1 1\na\n", "cell c is defined twice"},
        bad_source{"CellBeforeSheet", "palette\n. transparent\ncell c 0 0 1 1\na\n", "bad.txt:3: 'sheet <width> <height>' must come"},
        bad_source{"CellNotANumber", head + "cell c 0 x 1 1\na\n", "cell y 'x' is not a number"},
        bad_source{"NoCells", head, "no cells"},
        bad_source{"Empty", "", "no 'sheet <width> <height>' line"},
        bad_source{"StrayWord", head + "colour b 102030\n", "bad.txt:5: unexpected 'colour'"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Sheetgen, RefusesBadArgumentsAndAnIconWithoutAShip)
{
    const std::string src = write_source("s.txt", small_source).string();
    const std::string no_ship = write_source("n.txt", head + "cell c 0 0 1 1\na\n").string();
    const std::string out = (dir / "out.png").string();
    struct bad_args {
        std::string args;
        int status;
        const char* says;
    };
    // Status 2 marks a command line of the wrong shape, 1 a value or file that was refused.
    // '--maskable' without a number takes the source path as its side. A 2 px maskable icon has a
    // circle of radius 0.8 px, less than the 1.41 px from the centre to the ship's corner at scale
    // 1.
    const bad_args cases[] = {
        {"", 2, "usage"},
        {src, 2, "usage"},
        {"--icon 3 " + src, 2, "usage"},
        {"--icon 0 " + src + " " + out, 1, "icon scale 0 is outside 1..64"},
        {"--icon x " + src + " " + out, 1, "icon scale 'x' is not a number"},
        {"--icon 2 " + no_ship + " " + out, 1, "no cell named ship"},
        {"--maskable 2 " + no_ship + " " + out, 1, "no cell named ship"},
        {"--maskable 0 " + src + " " + out, 1, "maskable side 0 is outside 1..2048"},
        {"--maskable 2 " + src + " " + out, 1, "a maskable icon of 2 px is too small for cell ship"},
        {"--icon 2 --maskable 8 " + src + " " + out, 2, "usage"},
        {"--maskable " + src + " " + out, 1, "is not a number"},
        {"--compress " + src, 2, "usage"},
        {"--gzip " + src + " " + out, 2, "usage"},
        {(dir / "missing.txt").string() + " " + out, 1, "cannot read"},
        {src + " " + (dir / "no-such-dir" / "out.png").string(), 1, "cannot write"},
    };
    for (const bad_args& c : cases) {
        const run_result r = run(c.args);
        EXPECT_EQ(r.status, c.status) << c.args;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args << ": " << r.err;
        // The cases share out, so a file left by one would also fail those after it.
        EXPECT_FALSE(fs::exists(out)) << c.args;
    }
}
