// The meta box of an ISO base media file, as HEIF lays it out: iinf (items and their types),
// iprp (ipco properties and the ipma table giving each item its properties), iref (dimg: the
// tiles of a grid), iloc and idat (where an item's data lies, for the grid's canvas size). Every
// read is bounds-checked against the box it is in; nothing here allocates more than a few
// bytes for each item or property the file actually holds.

#include "image/heif/HeifBoxes.h"

#include <algorithm>

namespace pagrim::image {
namespace {

// A range of bytes read front to back; any read past its end leaves it failed.
class Span {
public:
    Span(const std::uint8_t* p, std::size_t n) : m_p(p), m_n(n) {}

    bool Ok() const { return m_ok; }
    std::size_t Left() const { return m_n - m_at; }
    const std::uint8_t* Here() const { return m_p + m_at; }

    std::uint64_t Uint(int bytes)
    {
        if (!m_ok || bytes < 0 || static_cast<std::size_t>(bytes) > Left()) {
            m_ok = false;
            return 0;
        }
        std::uint64_t v = 0;
        for (int i = 0; i < bytes; ++i)
            v = v << 8 | m_p[m_at++];
        return v;
    }
    void Skip(std::size_t n)
    {
        if (n > Left())
            m_ok = false;
        else
            m_at += n;
    }

private:
    const std::uint8_t* m_p;
    std::size_t m_n;
    std::size_t m_at = 0;
    bool m_ok = true;
};

struct Box {
    std::uint32_t type = 0;
    Span body{nullptr, 0};
};

// The next box of `s`, its body as a span of its own; false at the end or on a damaged header.
bool NextBox(Span& s, Box& box)
{
    if (s.Left() < 8)
        return false;
    const std::uint8_t* start = s.Here();
    const std::size_t available = s.Left();
    std::uint64_t size = s.Uint(4);
    box.type = static_cast<std::uint32_t>(s.Uint(4));
    std::size_t header = 8;
    if (size == 1) {
        size = s.Uint(8);
        header = 16;
    } else if (size == 0) {
        size = available;
    }
    if (!s.Ok() || size < header || size > available)
        return false;
    box.body = Span(start + header, static_cast<std::size_t>(size - header));
    s.Skip(static_cast<std::size_t>(size - header));
    return true;
}

HeifItem& ItemOf(HeifMeta& meta, std::uint32_t id)
{
    HeifItem& item = meta.items[id];
    item.id = id;
    return item;
}

void ReadIinf(Span s, HeifMeta& meta)
{
    const int version = static_cast<int>(s.Uint(1));
    s.Skip(3);
    s.Skip(version == 0 ? 2 : 4);
    Box box;
    while (NextBox(s, box)) {
        if (box.type != FourCc("infe"))
            continue;
        Span& b = box.body;
        const int v = static_cast<int>(b.Uint(1));
        b.Skip(3);
        if (v < 2)
            continue; // the old form names no item type
        const auto id = static_cast<std::uint32_t>(b.Uint(v == 2 ? 2 : 4));
        b.Skip(2);
        const auto type = static_cast<std::uint32_t>(b.Uint(4));
        if (b.Ok())
            ItemOf(meta, id).type = type;
    }
}

void ReadIref(Span s, HeifMeta& meta)
{
    const int version = static_cast<int>(s.Uint(1));
    s.Skip(3);
    const int idBytes = version == 0 ? 2 : 4;
    Box box;
    while (NextBox(s, box)) {
        if (box.type != FourCc("dimg"))
            continue;
        Span& b = box.body;
        const auto from = static_cast<std::uint32_t>(b.Uint(idBytes));
        const std::uint64_t count = b.Uint(2);
        if (!b.Ok() || count * idBytes > b.Left())
            continue;
        HeifItem& item = ItemOf(meta, from);
        for (std::uint64_t i = 0; i < count; ++i)
            item.tiles.push_back(static_cast<std::uint32_t>(b.Uint(idBytes)));
    }
}

// A property of ipco, kept as its type and body.
struct Property {
    std::uint32_t type = 0;
    Span body{nullptr, 0};
};

void Apply(const Property& p, HeifItem& item)
{
    Span b = p.body;
    if (p.type == FourCc("ispe")) {
        b.Skip(4);
        const std::uint64_t w = b.Uint(4);
        const std::uint64_t h = b.Uint(4);
        if (b.Ok()) {
            item.hasIspe = true;
            item.ispeWidth = w;
            item.ispeHeight = h;
        }
    } else if (p.type == FourCc("irot")) {
        const std::uint64_t angle = b.Uint(1);
        if (b.Ok())
            item.quarterTurns = static_cast<int>(angle & 3);
    } else if (p.type == FourCc("hvcC")) {
        b.Skip(16);
        const std::uint64_t chroma = b.Uint(1);
        if (b.Ok()) {
            item.hasCodecConfig = true;
            item.monochrome = (chroma & 3) == 0;
            item.chromaFormat = static_cast<int>(chroma & 3);
        }
    } else if (p.type == FourCc("av1C")) {
        b.Skip(2);
        const std::uint64_t flags = b.Uint(1);
        if (b.Ok()) {
            item.hasCodecConfig = true;
            item.monochrome = (flags >> 4 & 1) != 0;
            const bool halfAcross = (flags >> 3 & 1) != 0;
            const bool halfDown = (flags >> 2 & 1) != 0;
            item.chromaFormat = item.monochrome ? 0 : halfAcross && halfDown ? 1 : halfAcross ? 2 : 3;
        }
    }
}

void ReadIprp(Span s, HeifMeta& meta)
{
    std::vector<Property> properties;
    Box box;
    Span ipma{nullptr, 0};
    bool haveIpma = false;
    while (NextBox(s, box)) {
        if (box.type == FourCc("ipco")) {
            Box p;
            while (NextBox(box.body, p))
                properties.push_back(Property{p.type, p.body});
        } else if (box.type == FourCc("ipma") && !haveIpma) {
            ipma = box.body;
            haveIpma = true;
        }
    }
    if (!haveIpma)
        return;
    const int version = static_cast<int>(ipma.Uint(1));
    const std::uint64_t flags = ipma.Uint(3);
    const std::uint64_t entries = ipma.Uint(4);
    for (std::uint64_t e = 0; e < entries && ipma.Ok(); ++e) {
        const auto id = static_cast<std::uint32_t>(ipma.Uint(version < 1 ? 2 : 4));
        const std::uint64_t count = ipma.Uint(1);
        if (!ipma.Ok())
            return;
        HeifItem& item = ItemOf(meta, id);
        for (std::uint64_t a = 0; a < count; ++a) {
            const std::uint64_t v = ipma.Uint((flags & 1) ? 2 : 1);
            const std::uint64_t index = v & ((flags & 1) ? 0x7fff : 0x7f);
            if (ipma.Ok() && index >= 1 && index <= properties.size())
                Apply(properties[static_cast<std::size_t>(index - 1)], item);
        }
    }
}

// Where each item's data starts: (item, construction method, offset); only the first extent
// is kept, which is all a grid's few bytes need.
struct Location {
    std::uint32_t id = 0;
    int method = 0;          // 0: offset in the file, 1: offset in idat
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

void ReadIloc(Span s, std::vector<Location>& out)
{
    const int version = static_cast<int>(s.Uint(1));
    s.Skip(3);
    const std::uint64_t sizes = s.Uint(1);
    const std::uint64_t sizes2 = s.Uint(1);
    const int offsetSize = static_cast<int>(sizes >> 4);
    const int lengthSize = static_cast<int>(sizes & 15);
    const int baseSize = static_cast<int>(sizes2 >> 4);
    const int indexSize = (version == 1 || version == 2) ? static_cast<int>(sizes2 & 15) : 0;
    const std::uint64_t count = s.Uint(version < 2 ? 2 : 4);
    for (std::uint64_t i = 0; i < count && s.Ok(); ++i) {
        Location loc;
        loc.id = static_cast<std::uint32_t>(s.Uint(version < 2 ? 2 : 4));
        if (version == 1 || version == 2)
            loc.method = static_cast<int>(s.Uint(2) & 15);
        s.Skip(2);
        const std::uint64_t base = s.Uint(baseSize);
        const std::uint64_t extents = s.Uint(2);
        for (std::uint64_t x = 0; x < extents && s.Ok(); ++x) {
            s.Uint(indexSize);
            const std::uint64_t offset = s.Uint(offsetSize);
            const std::uint64_t length = s.Uint(lengthSize);
            if (x == 0) {
                loc.offset = base + offset;
                loc.length = length;
            }
        }
        if (s.Ok() && extents > 0)
            out.push_back(loc);
    }
}

// The canvas a grid's or an overlay's item data declares: after the version and flags, a grid
// has its rows and columns (a byte each), an overlay its four 16-bit fill values.
void ReadCanvasSize(const std::uint8_t* p, std::size_t n, HeifItem& item)
{
    Span s(p, n);
    s.Skip(1);
    const std::uint64_t flags = s.Uint(1);
    s.Skip(item.type == FourCc("iovl") ? 8 : 2);
    const int bytes = (flags & 1) ? 4 : 2;
    const std::uint64_t w = s.Uint(bytes);
    const std::uint64_t h = s.Uint(bytes);
    if (s.Ok()) {
        item.hasGridSize = true;
        item.gridWidth = w;
        item.gridHeight = h;
    }
}

} // namespace

const HeifItem* HeifMeta::Find(std::uint32_t id) const
{
    const auto at = items.find(id);
    return at == items.end() ? nullptr : &at->second;
}

bool HeifMeta::Monochrome(std::uint32_t id) const
{
    const HeifItem* item = Find(id);
    if (item && !item->hasCodecConfig && !item->tiles.empty())
        item = Find(item->tiles.front());
    return item && item->hasCodecConfig && item->monochrome;
}

int HeifMeta::ChromaFormat(std::uint32_t id) const
{
    const HeifItem* item = Find(id);
    if (item && !item->hasCodecConfig && !item->tiles.empty())
        item = Find(item->tiles.front());
    return item && item->hasCodecConfig ? item->chromaFormat : -1;
}

bool ReadHeifMeta(const std::uint8_t* data, std::size_t size, HeifMeta& meta)
{
    meta.items.clear();
    Span file(data, size);
    Box box;
    bool found = false;
    while (!found && NextBox(file, box))
        found = box.type == FourCc("meta");
    if (!found)
        return false;
    Span s = box.body;
    s.Skip(4);
    std::vector<Location> locations;
    Span idat{nullptr, 0};
    Box child;
    while (NextBox(s, child)) {
        if (child.type == FourCc("iinf"))
            ReadIinf(child.body, meta);
        else if (child.type == FourCc("iref"))
            ReadIref(child.body, meta);
        else if (child.type == FourCc("iprp"))
            ReadIprp(child.body, meta);
        else if (child.type == FourCc("iloc"))
            ReadIloc(child.body, locations);
        else if (child.type == FourCc("idat"))
            idat = child.body;
    }
    for (const Location& loc : locations) {
        const auto at = meta.items.find(loc.id);
        if (at == meta.items.end() || (at->second.type != FourCc("grid") && at->second.type != FourCc("iovl")))
            continue;
        HeifItem* item = &at->second;
        const std::uint8_t* base = loc.method == 0 ? data : loc.method == 1 ? idat.Here() : nullptr;
        const std::size_t limit = loc.method == 0 ? size : idat.Left();
        if (base && loc.offset < limit)
            ReadCanvasSize(base + loc.offset, static_cast<std::size_t>(std::min<std::uint64_t>(limit - loc.offset, 18)), *item);
    }
    return true;
}

} // namespace pagrim::image
