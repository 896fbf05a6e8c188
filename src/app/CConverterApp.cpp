#include "CConverterApp.h"

#include "CConverterDlg.h"

#include <QApplication>
#include <QColorDialog>
#include <QFileDialog>
#include <QFontDialog>
#include <QInputDialog>
#include <QKeyEvent>
#include <QMessageBox>
#include <QProgressDialog>

namespace {

// Qt's own dialogs keep their keys, as the system's did: a Delete there is theirs.
bool IsStandardDialog(const QWidget* window)
{
    return qobject_cast<const QMessageBox*>(window) || qobject_cast<const QFileDialog*>(window) ||
           qobject_cast<const QProgressDialog*>(window) || qobject_cast<const QInputDialog*>(window) ||
           qobject_cast<const QColorDialog*>(window) || qobject_cast<const QFontDialog*>(window);
}

// Across windows: a dialog opened over the main dialog has it as a parent.
bool IsOpenedOver(const QWidget* window, const QWidget* mainDialog)
{
    for (const QWidget* w = window; w; w = w->parentWidget())
        if (w == mainDialog)
            return true;
    return false;
}

} // namespace

CConverterApp::CConverterApp() { qApp->installEventFilter(this); }

CConverterApp::~CConverterApp()
{
    if (qApp)
        qApp->removeEventFilter(this);
}

int CConverterApp::InitInstance(const QStringList& files)
{
    CConverterDlg dialog;
    m_mainDialog = &dialog;
    dialog.AddCommandLineFiles(files);
    dialog.exec(); // the result is not examined
    m_mainDialog = nullptr;
    return 0;
}

bool CConverterApp::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress && PreTranslateMessage(watched, static_cast<QKeyEvent*>(event)))
        return true;
    return QObject::eventFilter(watched, event);
}

bool CConverterApp::PreTranslateMessage(QObject* receiver, QKeyEvent* key)
{
    if (key->key() != Qt::Key_Delete || (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
        return false;
    auto* widget = qobject_cast<QWidget*>(receiver);
    if (!m_mainDialog || !widget || CConverterDlg::IsTextField(widget))
        return false;
    // Our own windows only: the main dialog and the dialogs opened over it.
    const QWidget* window = widget->window();
    if (IsStandardDialog(window) || !IsOpenedOver(window, m_mainDialog))
        return false;
    m_mainDialog->RemoveSelectedFiles();
    return true;
}
