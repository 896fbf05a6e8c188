#include "CConverterApp.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char** argv)
{
    QApplication qtApp(argc, argv);
    QApplication::setApplicationName(QStringLiteral("pagrim"));
    QApplication::setOrganizationName(QStringLiteral("Karvo"));
    QApplication::setApplicationVersion(QStringLiteral(PAGRIM_VERSION));
    // Lets the desktop match the window to pagrim.desktop and its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("pagrim"));

    // Files to start with, as a file manager's "Open with" passes them; Qt's own options are
    // already taken out.
    QStringList files = QApplication::arguments();
    files.removeFirst();
    CConverterApp app;
    return app.InitInstance(files);
}
