#pragma once

#include <QIcon>
#include <QString>

namespace pagrim {

// Our own pictures, compiled in from res/options.qrc.
inline const QString kPictureTabPdfInfo = QStringLiteral(":/res/pictures/tab-pdfinfo.svg");
inline const QString kPictureTabEncrypt = QStringLiteral(":/res/pictures/tab-encrypt.svg");
inline const QString kPictureTabPageSetting = QStringLiteral(":/res/pictures/tab-pagesetting.svg");
inline const QString kPictureTabWatermark = QStringLiteral(":/res/pictures/tab-watermark.svg");
inline const QString kPictureTabTextRecognition = QStringLiteral(":/res/pictures/tab-ocr.svg");
inline const QString kPictureHelp = QStringLiteral(":/res/pictures/help.svg"); // 14 x 16 px

// The widgets are a static library, so nothing pulls in the resource initialiser of
// res/options.qrc by itself; every user of these pictures calls this first. Cheap after the
// first call.
void EnsurePictures();

// The picture at `path` (one of the above), empty when it cannot be read.
QIcon Picture(const QString& path);

} // namespace pagrim
