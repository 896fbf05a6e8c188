#include "pdf/PageStamps.h"

#include <podofo/podofo.h>

namespace pagrim {

void DrawPageStamps(PoDoFo::PdfPainter&, PoDoFo::PdfDocument&, const PageBox&,
                    const ConvertSettings&, const ConvertRunState&, const LocalTime&)
{
    // Stamps arrive with their own change.
}

} // namespace pagrim
