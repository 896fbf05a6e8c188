#include "image/compact/ScanLayers.h"

#include <leptonica/allheaders.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace pagrim::image {

namespace {

struct PixDeleter {
    void operator()(PIX* pix) const { pixDestroy(&pix); }
};
using PixPtr = std::unique_ptr<PIX, PixDeleter>;

// Pixels between these greys make a grey page more than black on white.
constexpr int kBlack = 48;
constexpr int kWhite = 207;
// A grey page with at most this share of its pixels in between is black on white.
constexpr double kBilevelMidShare = 0.005;
// A page with less than this share at the grey of its paper is kept whole as a picture, and so
// is one whose continuous-tone blocks cover more than this share. On the bench the photographs
// have 24 to 32 % and the other scans well over half; an 1898 newspaper's grey pages have 48 %, and as
// layers their small, worn print lost a tenth of its words to the recogniser (as one JPEG, two
// points): a page with so little plain paper is kept whole.
constexpr double kPhotographShare = 0.75;
constexpr double kPaperShare = 0.5;

// The luminance of every pixel (Rec. 601 weights, as JPEG's Y), and whether every pixel is grey.
std::vector<std::uint8_t> Luminance(const ImageFrame& frame, bool& allGrey)
{
    std::vector<std::uint8_t> lum(static_cast<std::size_t>(frame.width) * frame.height);
    allGrey = true;
    for (int y = 0; y < frame.height; ++y) {
        const std::uint8_t* row = frame.pixels.data() + frame.stride * y;
        std::uint8_t* out = lum.data() + static_cast<std::size_t>(y) * frame.width;
        if (frame.channels == 1) {
            std::memcpy(out, row, static_cast<std::size_t>(frame.width));
            continue;
        }
        for (int x = 0; x < frame.width; ++x) {
            const int r = row[3 * x], g = row[3 * x + 1], b = row[3 * x + 2];
            allGrey = allGrey && r == g && g == b;
            out[x] = static_cast<std::uint8_t>((77 * r + 150 * g + 29 * b + 128) >> 8);
        }
    }
    return lum;
}

PixPtr GreyPix(const std::vector<std::uint8_t>& lum, int width, int height)
{
    PixPtr pix(pixCreate(width, height, 8));
    if (!pix)
        return pix;
    // Rows copied as bytes, then every word put in Leptonica's order (its first pixel the most
    // significant byte) at once.
    l_uint32* data = pixGetData(pix.get());
    const int wpl = pixGetWpl(pix.get());
    for (int y = 0; y < height; ++y)
        std::memcpy(data + static_cast<std::ptrdiff_t>(y) * wpl,
                    lum.data() + static_cast<std::size_t>(y) * width, static_cast<std::size_t>(width));
    pixEndianByteSwap(pix.get());
    return pix;
}

// Leptonica's 1-bit rows (32-bit words, leftmost pixel in the most significant bit) as packed
// bytes.
Bitmap ToBitmap(PIX* pix)
{
    Bitmap out;
    out.width = static_cast<int>(pixGetWidth(pix));
    out.height = static_cast<int>(pixGetHeight(pix));
    const std::size_t rowBytes = out.RowBytes();
    out.rows.resize(rowBytes * out.height);
    const l_uint32* data = pixGetData(pix);
    const int wpl = pixGetWpl(pix);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(wpl) * 4);
    for (int y = 0; y < out.height; ++y) {
        const l_uint32* line = data + static_cast<std::ptrdiff_t>(y) * wpl;
        for (int w = 0; w < wpl; ++w) {
            const l_uint32 word = line[w];
            bytes[4 * w] = static_cast<std::uint8_t>(word >> 24);
            bytes[4 * w + 1] = static_cast<std::uint8_t>(word >> 16);
            bytes[4 * w + 2] = static_cast<std::uint8_t>(word >> 8);
            bytes[4 * w + 3] = static_cast<std::uint8_t>(word);
        }
        std::memcpy(out.rows.data() + rowBytes * y, bytes.data(), rowBytes);
    }
    // Bits past the right edge stay clear.
    if (out.width % 8 != 0) {
        const std::uint8_t keep = static_cast<std::uint8_t>(0xFF << (8 - out.width % 8));
        for (int y = 0; y < out.height; ++y)
            out.rows[rowBytes * y + rowBytes - 1] &= keep;
    }
    return out;
}

// One byte a pixel (1 = set), for the passes that visit every pixel.
std::vector<std::uint8_t> Unpack(const Bitmap& bits)
{
    std::vector<std::uint8_t> out(static_cast<std::size_t>(bits.width) * bits.height);
    const std::size_t rowBytes = bits.RowBytes();
    for (int y = 0; y < bits.height; ++y) {
        const std::uint8_t* in = bits.rows.data() + rowBytes * y;
        std::uint8_t* row = out.data() + static_cast<std::size_t>(y) * bits.width;
        int x = 0;
        for (std::size_t b = 0; b < rowBytes; ++b) {
            const unsigned byte = in[b];
            if (byte == 0) {
                x += 8; // already clear
                continue;
            }
            for (int bit = 7; bit >= 0 && x < bits.width; --bit, ++x)
                row[x] = static_cast<std::uint8_t>((byte >> bit) & 1);
        }
    }
    return out;
}

// Black on white plainly: hardly any pixel of a grey page lies between black and white.
bool PlainlyBilevel(const std::vector<std::uint8_t>& lum)
{
    std::size_t between = 0;
    for (const std::uint8_t v : lum)
        between += v >= kBlack && v <= kWhite;
    return static_cast<double>(between) <= kBilevelMidShare * static_cast<double>(lum.size());
}

// The range of grey (largest less smallest) in the 5 x 5 pixels around (x, y). Asked only of
// the few pixels that lie between a block's levels, so it is not worth a filter over the page.
int LocalRange(const std::vector<std::uint8_t>& lum, int width, int height, int x, int y)
{
    int low = 255, high = 0;
    for (int yy = std::max(0, y - 2); yy <= std::min(height - 1, y + 2); ++yy) {
        const std::uint8_t* row = lum.data() + static_cast<std::size_t>(yy) * width;
        for (int xx = std::max(0, x - 2); xx <= std::min(width - 1, x + 2); ++xx) {
            low = std::min<int>(low, row[xx]);
            high = std::max<int>(high, row[xx]);
        }
    }
    return high - low;
}

// Where the frame holds photographs, as 1-bit blocks of `block` pixels. A block is continuous
// tone when most of its pixels lie between its two levels (its 10th and 90th percentiles) away
// from any edge. Text and lines, however blurred, have their in-between pixels only on the edges
// of strokes, where the grey changes fast; a photograph has them everywhere. Then the blocks
// are closed into areas, and areas narrower than a few millimetres dropped. Smooth parts of a
// photograph (sky, skin) may stay out: they are left to the background anyway, as nothing there
// looks like text.
PixPtr PhotoBlocks(const std::vector<std::uint8_t>& lum, int width, int height, int block)
{
    const int bw = (width + block - 1) / block;
    const int bh = (height + block - 1) / block;
    PixPtr blocks(pixCreate(bw, bh, 1));
    if (!blocks)
        return blocks;
    constexpr int kNear = 12; // grey levels: noise of a scan
    std::vector<std::uint8_t> values;
    values.reserve(static_cast<std::size_t>(block) * block);
    for (int by = 0; by < bh; ++by) {
        for (int bx = 0; bx < bw; ++bx) {
            values.clear();
            const int x0 = bx * block;
            const int x1 = std::min(width, x0 + block);
            const int y1 = std::min(height, (by + 1) * block);
            for (int y = by * block; y < y1; ++y) {
                const std::uint8_t* row = lum.data() + static_cast<std::size_t>(y) * width;
                values.insert(values.end(), row + x0, row + x1);
            }
            const std::size_t n = values.size();
            auto p10 = values.begin() + static_cast<std::ptrdiff_t>(n / 10);
            std::nth_element(values.begin(), p10, values.end());
            const int low = *p10;
            auto p90 = values.begin() + static_cast<std::ptrdiff_t>(n * 9 / 10);
            std::nth_element(p10, p90, values.end());
            const int high = *p90;
            if (high - low <= 2 * kNear)
                continue;
            // An edge of a stroke spans much of the block's contrast; a scan's noise does not.
            const int edge = std::max((high - low) / 2, 40);
            std::size_t tone = 0;
            for (int y = by * block; y < y1; ++y) {
                const std::uint8_t* row = lum.data() + static_cast<std::size_t>(y) * width;
                for (int x = x0; x < x1; ++x) {
                    const int v = row[x];
                    tone += v > low + kNear && v < high - kNear &&
                            LocalRange(lum, width, height, x, y) < edge;
                }
            }
            if (tone * 2 > n)
                pixSetPixel(blocks.get(), bx, by, 1);
        }
    }
    PixPtr closed(pixCloseSafeBrick(nullptr, blocks.get(), 5, 5));
    if (!closed)
        return closed;
    PixPtr opened(pixOpenBrick(nullptr, closed.get(), 5, 5));
    if (!opened)
        return opened;
    return PixPtr(pixDilateBrick(nullptr, opened.get(), 3, 3));
}

// The share of the frame at its paper's grey: the densest band of 2 x 16 + 1 levels among the
// lighter ones, counted over the means of 4 x 4 pixels so that the grain of the paper and the
// scanner's noise do not spread it. A document has one, however yellowed or grey its paper; a
// photograph rarely does.
double PaperShare(const std::vector<std::uint8_t>& lum, int width, int height)
{
    std::array<std::size_t, 256> histogram{};
    std::size_t cells = 0;
    for (int y = 0; y + 4 <= height; y += 4) {
        for (int x = 0; x + 4 <= width; x += 4) {
            int sum = 0;
            for (int dy = 0; dy < 4; ++dy) {
                const std::uint8_t* row = lum.data() + static_cast<std::size_t>(y + dy) * width + x;
                sum += row[0] + row[1] + row[2] + row[3];
            }
            ++histogram[static_cast<std::size_t>(sum / 16)];
            ++cells;
        }
    }
    std::size_t best = 0;
    for (int centre = 110; centre < 256; ++centre) {
        std::size_t sum = 0;
        for (int v = centre - 16; v <= std::min(255, centre + 16); ++v)
            sum += histogram[static_cast<std::size_t>(v)];
        best = std::max(best, sum);
    }
    return cells == 0 ? 1.0 : static_cast<double>(best) / static_cast<double>(cells);
}

// Cells of a coarse grid, each the mean of the samples that fell in it (`weight` of them; 0: a
// hole), `channels` values a cell.
struct Grid {
    int width = 0;
    int height = 0;
    int channels = 1;
    std::vector<float> value;
    std::vector<float> weight;
};

// Fills every hole from the mean of the cells around it, looking coarser and coarser until
// there are samples (a pull-push fill): no hole keeps the colour of what was cut out of it.
// A grid without any sample becomes white.
void FillHoles(Grid& grid)
{
    if (std::all_of(grid.weight.begin(), grid.weight.end(), [](float w) { return w > 0; }))
        return;
    if (grid.width == 1 && grid.height == 1) {
        std::fill(grid.value.begin(), grid.value.end(), 255.0f);
        grid.weight[0] = 1;
        return;
    }
    Grid coarse;
    coarse.width = (grid.width + 1) / 2;
    coarse.height = (grid.height + 1) / 2;
    coarse.channels = grid.channels;
    coarse.value.assign(static_cast<std::size_t>(coarse.width) * coarse.height * grid.channels, 0);
    coarse.weight.assign(static_cast<std::size_t>(coarse.width) * coarse.height, 0);
    const int c = grid.channels;
    for (int y = 0; y < grid.height; ++y) {
        for (int x = 0; x < grid.width; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * grid.width + x;
            const float w = grid.weight[i];
            if (w <= 0)
                continue;
            const std::size_t j = static_cast<std::size_t>(y / 2) * coarse.width + x / 2;
            coarse.weight[j] += w;
            for (int k = 0; k < c; ++k)
                coarse.value[j * c + k] += grid.value[i * c + k] * w;
        }
    }
    for (std::size_t j = 0; j < coarse.weight.size(); ++j)
        if (coarse.weight[j] > 0)
            for (int k = 0; k < c; ++k)
                coarse.value[j * c + k] /= coarse.weight[j];
    FillHoles(coarse);
    for (int y = 0; y < grid.height; ++y) {
        for (int x = 0; x < grid.width; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * grid.width + x;
            if (grid.weight[i] > 0)
                continue;
            const std::size_t j = static_cast<std::size_t>(y / 2) * coarse.width + x / 2;
            for (int k = 0; k < c; ++k)
                grid.value[i * c + k] = coarse.value[j * c + k];
        }
    }
}

Plane ToPlane(const Grid& grid)
{
    Plane plane;
    plane.width = grid.width;
    plane.height = grid.height;
    plane.channels = grid.channels;
    plane.pixels.resize(grid.value.size());
    for (std::size_t i = 0; i < grid.value.size(); ++i)
        plane.pixels[i] = static_cast<std::uint8_t>(std::clamp(grid.value[i], 0.0f, 255.0f) + 0.5f);
    return plane;
}

Grid MakeGrid(int width, int height, int factor, int channels)
{
    Grid grid;
    grid.width = (width + factor - 1) / factor;
    grid.height = (height + factor - 1) / factor;
    grid.channels = channels;
    grid.value.assign(static_cast<std::size_t>(grid.width) * grid.height * channels, 0);
    grid.weight.assign(static_cast<std::size_t>(grid.width) * grid.height, 0);
    return grid;
}

// One pixel's samples into cell `i`'s sums.
void Add(Grid& grid, std::size_t i, const std::uint8_t* pixel)
{
    grid.weight[i] += 1;
    for (int k = 0; k < grid.channels; ++k)
        grid.value[i * grid.channels + k] += pixel[k];
}

// Each cell's sums become its mean.
void ToMeans(Grid& grid)
{
    const int c = grid.channels;
    for (std::size_t i = 0; i < grid.weight.size(); ++i)
        if (grid.weight[i] > 0)
            for (int k = 0; k < c; ++k)
                grid.value[i * c + k] /= grid.weight[i];
}

// The page at 1/`factor` of its resolution, each cell the mean of its pixels that `covered`
// leaves free, the rest filled in from around.
Plane Background(const ImageFrame& frame, const std::vector<std::uint8_t>& covered, int factor)
{
    const int c = frame.channels;
    Grid grid = MakeGrid(frame.width, frame.height, factor, c);
    for (int y = 0; y < frame.height; ++y) {
        const std::uint8_t* row = frame.pixels.data() + frame.stride * y;
        const std::uint8_t* cut = covered.data() + static_cast<std::size_t>(y) * frame.width;
        const std::size_t gy = static_cast<std::size_t>(y / factor) * grid.width;
        for (int x = 0; x < frame.width; ++x) {
            if (cut[x])
                continue;
            const std::size_t i = gy + x / factor;
            Add(grid, i, row + c * x);
        }
    }
    ToMeans(grid);
    FillHoles(grid);
    return ToPlane(grid);
}

// The colours of the masked pixels at 1/`factor` of the resolution: in each cell the mean of
// its darker masked pixels (the strokes' cores, not their edges blended with the paper).
Grid InkColours(const ImageFrame& frame, const std::vector<std::uint8_t>& lum,
                const std::vector<std::uint8_t>& ink, int factor)
{
    const int c = frame.channels;
    Grid grid = MakeGrid(frame.width, frame.height, factor, c);
    // First the mean luminance of each cell's ink, then the colours of the ink at or below it.
    std::vector<float> lumSum(grid.weight.size(), 0);
    std::vector<float> lumCount(grid.weight.size(), 0);
    for (int y = 0; y < frame.height; ++y) {
        const std::size_t base = static_cast<std::size_t>(y) * frame.width;
        const std::size_t gy = static_cast<std::size_t>(y / factor) * grid.width;
        for (int x = 0; x < frame.width; ++x) {
            if (!ink[base + x])
                continue;
            lumSum[gy + x / factor] += lum[base + x];
            lumCount[gy + x / factor] += 1;
        }
    }
    for (int y = 0; y < frame.height; ++y) {
        const std::uint8_t* row = frame.pixels.data() + frame.stride * y;
        const std::size_t base = static_cast<std::size_t>(y) * frame.width;
        const std::size_t gy = static_cast<std::size_t>(y / factor) * grid.width;
        for (int x = 0; x < frame.width; ++x) {
            const std::size_t i = gy + x / factor;
            if (!ink[base + x] || lum[base + x] * lumCount[i] > lumSum[i])
                continue;
            Add(grid, i, row + c * x);
        }
    }
    ToMeans(grid);
    return grid;
}

// The text's colours: the cells' colours gathered greedily, heaviest first, each joining the
// first colour it lies near (more than a few when the mask holds a picture, or colour that
// varies within the text). Cells that lie apart from every colour by stray noise or a scanner's
// colour fringes are too few to count: they will take the nearest. Empty when there is no ink.
std::vector<std::array<float, 3>> InkPalette(const Grid& ink)
{
    constexpr float kNear = 64;
    const int c = ink.channels;
    std::vector<std::size_t> order;
    double total = 0;
    for (std::size_t i = 0; i < ink.weight.size(); ++i)
        if (ink.weight[i] > 0) {
            order.push_back(i);
            total += ink.weight[i];
        }
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return ink.weight[a] > ink.weight[b]; });
    struct Cluster {
        std::array<double, 3> sum{};
        double weight = 0;
        std::array<float, 3> centre{};
    };
    std::vector<Cluster> clusters;
    for (const std::size_t i : order) {
        const float* v = &ink.value[i * c];
        Cluster* home = nullptr;
        for (Cluster& cl : clusters) {
            float d = 0;
            for (int k = 0; k < c; ++k)
                d = std::max(d, std::abs(v[k] - cl.centre[k]));
            if (d <= kNear) {
                home = &cl;
                break;
            }
        }
        if (!home) {
            clusters.emplace_back();
            home = &clusters.back();
            for (int k = 0; k < c; ++k)
                home->centre[k] = v[k];
        }
        home->weight += ink.weight[i];
        for (int k = 0; k < c; ++k)
            home->sum[k] += v[k] * ink.weight[i];
    }
    std::vector<std::array<float, 3>> palette;
    for (const Cluster& cl : clusters) {
        if (cl.weight < 0.01 * total)
            continue;
        std::array<float, 3> colour{};
        for (int k = 0; k < c; ++k)
            colour[k] = static_cast<float>(cl.sum[k] / cl.weight);
        palette.push_back(colour);
    }
    return palette;
}

// Every cell takes the nearest colour of `palette`.
void SnapToPalette(Grid& grid, const std::vector<std::array<float, 3>>& palette)
{
    const int c = grid.channels;
    for (std::size_t i = 0; i < grid.weight.size(); ++i) {
        float* v = &grid.value[i * c];
        const std::array<float, 3>* best = &palette.front();
        float bestD = 1e9f;
        for (const auto& p : palette) {
            float d = 0;
            for (int k = 0; k < c; ++k)
                d += (v[k] - p[k]) * (v[k] - p[k]);
            if (d < bestD) {
                bestD = d;
                best = &p;
            }
        }
        for (int k = 0; k < c; ++k)
            v[k] = std::round((*best)[k]);
    }
}

} // namespace

double ScanDpi(const ImageFrame& frame)
{
    // Under 100 dpi a file's statement is a default (72, 96) more often than a scan's truth.
    const Resolution r = frame.resolution;
    if (r.x >= 100 && r.x <= 1200 && r.y >= 100 && r.y <= 1200)
        return std::sqrt(r.x * r.y);
    // A4's longer side is 11.69 inches.
    return std::clamp(std::max(frame.width, frame.height) / 11.69, 75.0, 1200.0);
}

bool SplitScan(const ImageFrame& frame, double dpi, ScanLayers& out, std::string& reason)
{
    out = ScanLayers{};
    if (frame.width < kCompactMinSide || frame.height < kCompactMinSide) {
        reason = "too small to split";
        return false;
    }
    if (static_cast<std::uint64_t>(frame.width) * static_cast<std::uint64_t>(frame.height) > kCompactMaxPixels) {
        reason = "too large to split";
        return false;
    }
    if ((frame.channels != 1 && frame.channels != 3) || frame.bitsPerSample != 8) {
        reason = "not a grey or colour frame";
        return false;
    }
    bool allGrey = true;
    const std::vector<std::uint8_t> lum = Luminance(frame, allGrey);
    const auto [lo, hi] = std::minmax_element(lum.begin(), lum.end());
    if (*lo == *hi && allGrey) {
        reason = "one colour";
        return false;
    }
    PixPtr grey = GreyPix(lum, frame.width, frame.height);
    if (!grey) {
        reason = "out of memory";
        return false;
    }
    if (allGrey && PlainlyBilevel(lum)) {
        PixPtr bits(pixThresholdToBinary(grey.get(), 128));
        if (!bits) {
            reason = "out of memory";
            return false;
        }
        out.kind = PageKind::Bilevel;
        out.mask = ToBitmap(bits.get());
        return true;
    }

    const double scale = std::clamp(dpi, 50.0, 1200.0) / 300.0; // 1 at 300 dpi
    const int block = std::max(8, static_cast<int>(std::lround(15 * scale)));
    // The cheap look first: a page with little paper is a photograph without looking further.
    if (PaperShare(lum, frame.width, frame.height) < kPaperShare) {
        out.kind = PageKind::Photograph;
        return true;
    }
    PixPtr photos = PhotoBlocks(lum, frame.width, frame.height, block);
    if (!photos) {
        reason = "out of memory";
        return false;
    }
    l_int32 photoBlocks = 0;
    pixCountPixels(photos.get(), &photoBlocks, nullptr);
    const double photoShare = static_cast<double>(photoBlocks) /
        (static_cast<double>(pixGetWidth(photos.get())) * pixGetHeight(photos.get()));
    if (photoShare > kPhotographShare) {
        out.kind = PageKind::Photograph;
        return true;
    }

    // Text and lines: Sauvola's local threshold (a pixel darker than its neighbourhood's mean,
    // less a share of its contrast), tiled to bound memory, outside the photographs.
    const int half = std::max(7, static_cast<int>(std::lround(15 * scale)));
    const int tilesX = std::max(1, frame.width / 1024);
    const int tilesY = std::max(1, frame.height / 1024);
    PIX* binarised = nullptr;
    if (pixSauvolaBinarizeTiled(grey.get(), half, 0.34f, tilesX, tilesY, nullptr, &binarised) != 0 ||
        !binarised) {
        reason = "the page could not be split";
        return false;
    }
    PixPtr text(binarised);
    grey.reset();
    if (photoBlocks > 0) {
        PixPtr cover(pixExpandReplicate(photos.get(), block));
        if (!cover) {
            reason = "out of memory";
            return false;
        }
        PixPtr fitted(pixCreate(frame.width, frame.height, 1));
        if (!fitted) {
            reason = "out of memory";
            return false;
        }
        pixRasterop(fitted.get(), 0, 0, frame.width, frame.height, PIX_SRC, cover.get(), 0, 0);
        pixSubtract(text.get(), text.get(), fitted.get());
    }
    // Specks of paper noise go; a full stop at 8 pt keeps more than that.
    const int speck = std::max(2, static_cast<int>(std::lround(3 * scale)));
    PixPtr kept(pixSelectBySize(text.get(), speck, speck, 8, L_SELECT_IF_EITHER, L_SELECT_IF_GTE,
                                nullptr));
    if (!kept) {
        reason = "out of memory";
        return false;
    }
    text.reset();
    out.kind = PageKind::Document;
    out.mask = ToBitmap(kept.get());

    // The background leaves out the text and a rim around it (its edges blend into the paper).
    const int rim = 1 + 2 * std::max(1, static_cast<int>(std::lround(scale)));
    PixPtr covered(pixDilateBrick(nullptr, kept.get(), rim, rim));
    if (!covered) {
        reason = "out of memory";
        return false;
    }
    const int factor = std::clamp(static_cast<int>(std::lround(3 * scale)), 2, 8);
    out.background = Background(frame, Unpack(ToBitmap(covered.get())), factor);
    covered.reset();

    const std::vector<std::uint8_t> ink = Unpack(out.mask);
    Grid colours = InkColours(frame, lum, ink, 2 * factor);
    constexpr std::size_t kFlatColours = 16;
    const auto palette = InkPalette(colours);
    if (palette.size() <= 1) {
        // One colour, or none at all (a page without text: the stencil paints nothing).
        out.oneColour = true;
        for (int k = 0; k < 3; ++k)
            out.inkColour[k] = static_cast<std::uint8_t>(std::clamp(
                std::lround(palette.empty() ? 0.0f : palette[0][frame.channels == 1 ? 0 : k]), 0L, 255L));
        return true;
    }
    FillHoles(colours);
    if (palette.size() <= kFlatColours) {
        SnapToPalette(colours, palette);
        out.foregroundFlat = true;
    }
    out.foreground = ToPlane(colours);
    return true;
}

} // namespace pagrim::image
