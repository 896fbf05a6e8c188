#pragma once

#include "CConverterDlg.h"

#include <QObject>
#include <QPointer>
#include <QStringList>

class QKeyEvent;

// The application object: runs the main dialog modally and ends the program when it closes.
// While it lives it sees every event of the program first (PreTranslateMessage): the Delete key
// removes the selected rows of the input list from wherever it is pressed in our own windows,
// except in a text field, where it deletes text.
class CConverterApp : public QObject {
    Q_OBJECT

public:
    CConverterApp();
    ~CConverterApp() override;

    // Constructs the main dialog with `files` (named at start, relative to the current folder)
    // in its list, runs it and returns the program's exit code.
    int InitInstance(const QStringList& files = {});

    // The dialog that receives the Delete key; set by InitInstance, or by a test.
    void SetMainDialog(CConverterDlg* dialog) { m_mainDialog = dialog; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool PreTranslateMessage(QObject* receiver, QKeyEvent* key);

    QPointer<CConverterDlg> m_mainDialog;
};
