#pragma once

// Layout of the preview pane, in client pixels with (0, 0) at the top left. Pure integer maths,
// free of any window system, so it is tested on its own.

namespace pagrim {

// A rectangle as left, top and exclusive right and bottom edges.
struct PreviewRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    friend bool operator==(const PreviewRect&, const PreviewRect&) = default;
};

struct PreviewPoint {
    int x = 0;
    int y = 0;
    friend bool operator==(const PreviewPoint&, const PreviewPoint&) = default;
};

// The placeholder is laid out as if it showed an image of this size (a box half as wide as tall).
inline constexpr int kPreviewPlaceholderWidth = 200;
inline constexpr int kPreviewPlaceholderHeight = 400;

struct PreviewLayout {
    PreviewRect imageBox;     // where the image is stretched
    PreviewPoint shadow[3];   // the 2-pixel black polyline, corner in the middle
    PreviewRect textBox;      // where "Preview" goes (placeholder only)
};

// The box an image of imageWidth x imageHeight pixels takes in a pane of paneWidth x paneHeight:
// inside 5 pixels of margin at the left and top and 10 at the right and bottom, as large as fits
// with the proportions kept, centred across the other direction. Integer divisions truncate.
// An image or a pane without area gets the whole inner box.
inline PreviewRect PreviewImageBox(int paneWidth, int paneHeight, int imageWidth, int imageHeight)
{
    const PreviewRect inner{5, 5, paneWidth - 10, paneHeight - 10};
    const int w = paneWidth - 15;
    const int h = paneHeight - 15;
    if (imageWidth <= 0 || imageHeight <= 0 || w <= 0 || h <= 0)
        return inner;
    const double r = double(imageWidth) / double(imageHeight);
    if (r > double(w) / double(h)) {
        const int n = int(w / r);
        const int d = (h - n) / 2;
        return {inner.left, inner.top + d, inner.right, inner.bottom - d};
    }
    const int n = int(h * r);
    const int d = (w - n) / 2;
    return {inner.left + d, inner.top, inner.right - d, inner.bottom};
}

// Everything the pane draws besides the frame: the image box, the shadow, and for the placeholder
// (hasImage false) the text box computed from the placeholder's 200 x 400 shape.
inline PreviewLayout ComputePreviewLayout(int paneWidth, int paneHeight, int imageWidth, int imageHeight,
                                          bool hasImage)
{
    PreviewLayout layout;
    if (hasImage) {
        layout.imageBox = PreviewImageBox(paneWidth, paneHeight, imageWidth, imageHeight);
        const PreviewRect& b = layout.imageBox;
        layout.shadow[0] = {b.right + 1, b.top + 4};
        layout.shadow[1] = {b.right + 1, b.bottom + 2};
        layout.shadow[2] = {b.left + 4, b.bottom + 2};
    } else {
        layout.imageBox =
            PreviewImageBox(paneWidth, paneHeight, kPreviewPlaceholderWidth, kPreviewPlaceholderHeight);
        const PreviewRect& b = layout.imageBox;
        const int m = b.Width() / 10;
        layout.textBox = {b.left + m, b.top + b.Height() / 4, b.right - m, b.top + b.Height() / 2};
        layout.shadow[0] = {paneWidth - 2, 5};
        layout.shadow[1] = {paneWidth - 2, paneHeight - 2};
        layout.shadow[2] = {5, paneHeight - 2};
    }
    return layout;
}

} // namespace pagrim
