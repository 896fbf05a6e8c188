#pragma once

#include <QDateTime>
#include <QFrame>
#include <QImage>
#include <QString>
#include <QTimer>

class PreviewLoader;

// The preview pane under the input list: the image of the first selected row, scaled into the
// pane with its proportions kept, on grey with a frame and a drop shadow; before any image, a
// white placeholder reading "Preview". Images are decoded by our own imaging layer on threads of
// the pane's own, at the size the pane needs; the newest file asked for starts decoding at once.
// Until its picture is there the pane keeps what it showed, dimmed, with "Loading…" over it.
// Painting never fails: a file that does not load shows the placeholder.
class CPreviewStatic : public QFrame {
    Q_OBJECT

public:
    explicit CPreviewStatic(QWidget* parent = nullptr);
    ~CPreviewStatic() override;

    // Asks for the first frame of `path` and returns at once; the pane repaints when the picture
    // is there. The pane keeps one picture; a new file replaces it, and of several files asked
    // for in a row only the last is shown.
    void SetPreviewFile(const QString& path);

    // Shows the picture turned by clockwise quarter turns (0 to 3), as the page will be.
    void SetQuarterTurns(int quarterTurns);
    int QuarterTurns() const { return m_turns; }

    // True while a picture asked for has not arrived yet; the loading sign shows meanwhile.
    bool IsLoading() const;

    bool HasImage() const { return m_hasImage; }
    QString PreviewFile() const { return m_path; }
    // Pixel size of the image shown (200 x 400 while the placeholder shows).
    QSize ImageSize() const { return QSize(m_imageWidth, m_imageHeight); }

public slots:
    // Opens the file last given to SetPreviewFile in the desktop's viewer; nothing when none.
    void OpenPreviewFile() const;

signals:
    // A left click on the pane that did not become a double click (told once the double click
    // interval has passed).
    void clicked();
    // A left double click on the pane.
    void doubleClicked();
    // The picture last asked for (or the placeholder, when it cannot be shown) is now painted.
    void pictureShown();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    // A pane grown beyond the picture it asked for asks again at its new size.
    void resizeEvent(QResizeEvent* event) override;

private:
    void ShowPicture(quint64 request, const QImage& image, QSize fullSize);
    // m_image and its size from the decoded picture and the turns.
    void ApplyTurns();
    // Asks the loader for m_path at the pane's size.
    void Request();

    PreviewLoader* m_loader;  // owned as a child
    quint64 m_request = 0;    // the loader's number for m_path
    QString m_path;
    qint64 m_fileSize = -1;   // of m_path when it was decoded
    QDateTime m_fileModified;
    QImage m_decoded;       // as the loader gave it, upright by its own orientation
    QSize m_decodedFull;    // the frame's full size, upright by its own orientation
    int m_requestedSide = 0; // the longer side asked of the loader, device pixels
    int m_turns = 0;
    QTimer m_clickTimer;    // a click waits this long for a second one
    bool m_doubleClicked = false;
    QImage m_image;         // the decoded image, turned, reduced to the pane's size
    QImage m_scaled;        // m_image stretched to the last image box, reused while it fits
    int m_imageWidth = 200; // pixel size of the decoded image; the start values shape the placeholder
    int m_imageHeight = 400;
    bool m_hasImage = false;
    bool m_pressInside = false;
};
