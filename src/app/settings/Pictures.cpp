#include "settings/Pictures.h"

// Q_INIT_RESOURCE declares the initialiser, which lives in the global namespace.
static void InitOptionsResources()
{
    Q_INIT_RESOURCE(options);
}

namespace pagrim {

void EnsurePictures()
{
    static const bool done = (InitOptionsResources(), true);
    (void)done;
}

QIcon Picture(const QString& path)
{
    EnsurePictures();
    return QIcon(path);
}

} // namespace pagrim
