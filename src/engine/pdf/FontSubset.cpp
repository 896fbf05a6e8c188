/*
 * Cuts a font file down to the wanted characters with HarfBuzz: the file is loaded as a blob,
 * opened as a face, and subset into a new face whose bytes are returned. Smart pointers release
 * each HarfBuzz object on every early return, and a failed step yields nullopt.
 */
#include "pdf/FontSubset.h"

#include <hb-subset.h>
#include <hb.h>

#include <memory>

namespace pagrim {

namespace {

struct BlobFree {
    void operator()(hb_blob_t* b) const { hb_blob_destroy(b); }
};
struct FaceFree {
    void operator()(hb_face_t* f) const { hb_face_destroy(f); }
};
struct InputFree {
    void operator()(hb_subset_input_t* i) const { hb_subset_input_destroy(i); }
};

} // namespace

std::optional<std::string> SubsetTrueTypeFont(const std::string& path,
                                              const std::set<char32_t>& codePoints)
{
    const std::unique_ptr<hb_blob_t, BlobFree> file(hb_blob_create_from_file_or_fail(path.c_str()));
    if (!file)
        return std::nullopt;
    const std::unique_ptr<hb_face_t, FaceFree> face(hb_face_create(file.get(), 0));
    // HarfBuzz answers unusable data with an empty face, not null, so the glyph count is what
    // reveals it.
    if (!face || hb_face_get_glyph_count(face.get()) == 0)
        return std::nullopt;
    const std::unique_ptr<hb_subset_input_t, InputFree> input(hb_subset_input_create_or_fail());
    if (!input)
        return std::nullopt;
    // The set belongs to the input and is freed with it, so it must not be destroyed here.
    hb_set_t* unicodes = hb_subset_input_unicode_set(input.get());
    for (const char32_t c : codePoints)
        hb_set_add(unicodes, static_cast<hb_codepoint_t>(c));
    // A simple font is drawn through the cmap alone: the layout tables serve shaping engines,
    // which PDF readers are not, and only cost bytes.
    hb_set_t* dropped = hb_subset_input_set(input.get(), HB_SUBSET_SETS_DROP_TABLE_TAG);
    for (const char* tag : {"GSUB", "GPOS", "GDEF", "kern", "DSIG"})
        hb_set_add(dropped, hb_tag_from_string(tag, 4));
    // Without this flag the subsetter empties the .notdef outline, and missing characters would
    // show as nothing.
    hb_subset_input_set_flags(input.get(), HB_SUBSET_FLAGS_NOTDEF_OUTLINE);
    const std::unique_ptr<hb_face_t, FaceFree> subset(hb_subset_or_fail(face.get(), input.get()));
    if (!subset)
        return std::nullopt;
    const std::unique_ptr<hb_blob_t, BlobFree> blob(hb_face_reference_blob(subset.get()));
    unsigned length = 0;
    const char* data = hb_blob_get_data(blob.get(), &length);
    if (!data || length == 0)
        return std::nullopt;
    // Copied because data points into the blob, which is released on return.
    return std::string(data, length);
}

} // namespace pagrim
