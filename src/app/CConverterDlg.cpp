/*
 * Builds and runs the main window and translates between its Qt widgets and the ConverterLogic
 * object, which holds the list's rules, the settings and the conversion. User actions arrive as
 * signals, shortcuts or keys and go to m_logic, which answers by calling back the window
 * operations in the second half, addressing widgets by ControlId or row number. Controls are
 * created from dialog units, then RecordLayout stores their boxes and LayOutControls derives every
 * later position from those. Each list row carries its path, its turn and its frame count as item
 * data, from which the previews, thumbnails and page tally are read. Modal boxes and file dialogs
 * pass through hooks that can answer in place of the user.
 */
#include "CConverterDlg.h"

#include "CAboutDlg.h"
#include "CDropListCtrl.h"
#include "CMenuButton.h"
#include "CPreviewStatic.h"
#include "ThreadedRun.h"
#include "ThumbnailLoader.h"
#include "settings/COptionsDlg.h"
#include "settings/Pictures.h"
#include "convert/ConversionRun.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QGroupBox>
#include <QImageReader>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QResizeEvent>
#include <QScreen>
#include <QVBoxLayout>
#include <QSet>
#include <QShortcut>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTabWidget>
#include <QTextEdit>
#include <QTimer>
#include <QTransform>
#include <QAbstractItemView>
#include <QUrl>

#include <algorithm>
#include <cmath>

// Resources of a static library are registered only when something refers to them.
static void InitMainResources() { Q_INIT_RESOURCE(main); }

using pagrim::ControlId;

namespace {

const char* const kCaption = "Karvo Pagrim";

// Dialog units the list may give up when the window is smaller than the template (its buttons
// then stand packed together beside it), and then the banner.
constexpr int kListGiveDu = 57;
// The list's 57 units and these 40 together make the 97 units by which the window may be lower
// than the template. SmallestSize and LayOutControls both use the two numbers, so they must change
// together.
constexpr int kBannerGiveDu = 40;
// The buttons are 14 units high, so 16 leaves 2 between them. Five of them starting at 62 end at
// 62 + 4 * 16 + 14 = 140, just inside the list's bottom at its smallest, 59 + 139 - 57 = 141. A
// larger pitch or a sixth button would reach past it.
constexpr int kPackedButtonPitchDu = 16;
// Room kept for the window's title bar when it is fitted to the screen, pixels.
constexpr int kTitleBarAllowance = 40;

// Strings on the logic's side are UTF-8 in std::string; these two functions are the crossing point
// to and from Qt's UTF-16.
QString ToQt(const std::string& text) { return QString::fromStdString(text); }
std::string FromQt(const QString& text) { return text.toStdString(); }

// Rounds half up, as the mapping of dialog units to pixels does.
int MulDiv(int value, int factor, int divisor) { return (2 * value * factor + divisor) / (2 * divisor); }

// A picture drawn by us, rendered at the control's size for the screen it is shown on.
QPixmap RenderPicture(const QString& path, QSize size, qreal ratio)
{
    QImageReader reader(path);
    // The size is set before reading, so a vector picture is drawn at the final resolution rather
    // than enlarged afterwards. At a screen ratio of 2 a 655 by 82 box is rendered as 1310 by 164
    // pixels, and the ratio set on the pixmap makes it take up 655 by 82 again.
    reader.setScaledSize(size * ratio);
    QPixmap pixmap = QPixmap::fromImage(reader.read());
    pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}

// The label belongs to the parent. The picture is rendered once, for the screen ratio the parent
// has at this moment, and is not rendered again when the label moves.
QLabel* MakePicture(QWidget* parent, const QString& path, const QRect& box)
{
    auto* label = new QLabel(parent);
    label->setGeometry(box);
    label->setPixmap(RenderPicture(path, box.size(), parent->devicePixelRatioF()));
    return label;
}

// "*.bmp" becomes "*.[bB][mM][pP]", so that a filter matches names in either letter case in
// Qt's own dialog and in the desktop's.
QString AnyCasePattern(const std::string& pattern)
{
    QString out;
    for (QChar c : ToQt(pattern)) {
        // Characters without two cases pass through unchanged, so "*.jp2" becomes "*.[jJ][pP]2".
        if (c.isLetter() && c.toLower() != c.toUpper())
            out += QLatin1Char('[') + c.toLower() + c.toUpper() + QLatin1Char(']');
        else
            out += c;
    }
    return out;
}

// The label is shown as given; the patterns Qt reads from the last parentheses are hidden.
QStringList NameFilters(const std::vector<pagrim::FileFilter>& filters)
{
    QStringList out;
    for (const pagrim::FileFilter& f : filters) {
        QStringList patterns;
        for (const std::string& p : f.patterns)
            patterns << AnyCasePattern(p);
        // A label "Images" with the patterns *.bmp and *.gif gives "Images (*.[bB][mM][pP]
        // *.[gG][iI][fF])". Qt takes the patterns from the parentheses, separated by spaces, so a
        // pattern must not contain a space itself.
        out << ToQt(f.label) + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
    }
    return out;
}

} // namespace

// Decides who owns an editing key: in such a widget Delete removes text instead of list rows, and
// Enter does not act as OK. A null widget counts as no text field, so the result of focusWidget()
// can be passed in unchecked. A combo box counts only when its text can be typed.
bool CConverterDlg::IsTextField(const QWidget* w)
{
    if (!w)
        return false;
    if (qobject_cast<const QLineEdit*>(w) || qobject_cast<const QTextEdit*>(w) ||
        qobject_cast<const QPlainTextEdit*>(w) || qobject_cast<const QAbstractSpinBox*>(w))
        return true;
    const auto* combo = qobject_cast<const QComboBox*>(w);
    return combo && combo->isEditable();
}

// The order of the steps matters. The font gives the dialog units, which the template size and the
// controls need; the logic's OnInitDialog needs the controls; the combo boxes can be fitted only
// when they hold their items; and RecordLayout must see the fitted boxes, because later layouts
// start from what it records.
CConverterDlg::CConverterDlg(QWidget* parent, std::unique_ptr<pagrim::PageSizeCatalog> catalog,
                             pagrim::ConverterLogic::RunFunction run)
    : QDialog(parent)
{
    // Must precede the first use of a ":/main/" path, which is the window icon below.
    InitMainResources();
    // A run function given by the caller replaces the threaded one entirely. The default captures
    // this as the parent of the progress window; it is moved into m_logic, which belongs to the
    // dialog.
    if (!run)
        run = [this](pagrim::ConvertSettings& settings, pagrim::ConvertRunState& state,
                     pagrim::RunFrontEnd& frontEnd, const pagrim::RunOptions& options) {
            // The run works off the window's thread under a modal progress window.
            return pagrim::RunOffThread(this, &pagrim::RunConversion, settings, state, frontEnd,
                                        options);
        };
    // The catalogue is read with the dialog, before its window exists.
    m_logic = std::make_unique<pagrim::ConverterLogic>(*this, std::move(run), std::move(catalog));

    // A window of its own with caption, window menu, close box and the buttons to minimize and
    // maximize: it can be made larger than the template, never smaller.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                   Qt::WindowMinMaxButtonsHint);
    setWindowTitle(QStringLiteral("KARVO Pagrim Converter"));
    setWindowIcon(QIcon(QStringLiteral(":/main/pagrim.svg")));

    // The template's font: the desktop's family at 8 points. Its metrics set the dialog units.
    QFont dialogFont = QApplication::font();
    dialogFont.setPointSize(8);
    // Set before the controls are created, so that they inherit it and their texts fit boxes
    // measured with the same font.
    setFont(dialogFont);
    const QFontMetrics metrics(dialogFont);
    // A dialog unit is a quarter of this width across and an eighth of the height down. The floor
    // of 1 keeps a font that reports no metrics from shrinking every box to nothing.
    m_baseX = std::max(1, metrics.averageCharWidth());
    m_baseY = std::max(1, metrics.height());

    // The side is asked for in device pixels and rounded up, so a fractional ratio such as 1.25
    // does not leave the picture a pixel short. The loader has to exist before OnInitDialog, since
    // inserting a row looks up its thumbnail at once.
    m_thumbnails = new ThumbnailLoader(
        static_cast<int>(std::ceil(CDropListCtrl::kThumbnailSide * devicePixelRatioF())), this);
    connect(m_thumbnails, &ThumbnailLoader::ready, this, &CConverterDlg::OnThumbnailsReady);

    // Needs the base units set above, and SmallestSize on the next line needs this value in turn.
    // LayOutControls later measures all growing and shrinking against it.
    m_templateSize = DlgRect(0, 0, 435, 349).size();
    setMinimumSize(SmallestSize());
    // The template's size where the screen has room for it, otherwise the screen's room.
    QSize size = m_templateSize;
    if (const QScreen* s = screen())
        size = size.boundedTo(s->availableGeometry().size() - QSize(0, kTitleBarAllowance));
    // The minimum wins over the screen: on a very small screen the window is larger than the room
    // available rather than smaller than its layout can handle. The controls do not follow this
    // resize yet, because LayOutControls does nothing until RecordLayout has run.
    resize(size.expandedTo(minimumSize()));
    CreateControls();
    SetTabOrder();
    GiveToolTips();

    // The logic works on the controls through the window operations, so they must exist by now.
    // Signals are connected further down, so nothing set here comes back as if the user had done
    // it.
    m_logic->OnInitDialog();
    // The closed field shows its longest item whole; the scale value edit beside the scale
    // choice gives up the room that takes, keeping its right edge.
    FitComboToItems(ControlId::PageSize, nullptr);
    FitComboToItems(ControlId::ScaleMode, Control(ControlId::ScaleValue));
    FitComboToItems(ControlId::OutputType, nullptr);
    // An item wider than its closed field shows whole in the open list.
    for (ControlId id : {ControlId::PageSize, ControlId::ScaleMode, ControlId::OutputType}) {
        QComboBox* combo = Combo(id);
        // The open list gets the closed field's width or its widest item's, whichever is larger.
        // The frame is counted on both sides, and 20 pixels are added as slack.
        combo->view()->setMinimumWidth(
            std::max(combo->width(), combo->view()->sizeHintForColumn(0) + 2 * combo->view()->frameWidth() + 20));
    }
    ConnectSignals();
    CreateShortcuts();
    // After the fitting above: the widened boxes become the base for every later layout. Recorded
    // earlier, the first resize would put the combo boxes back to their template width.
    RecordLayout();
    UpdateOptionsLine();
    Control(ControlId::Cancel)->setFocus();
}

// The loader is a child of the dialog, so Qt would delete it too, but only in the base class
// destructor, when m_logic and the other members are already gone. Deleting it here keeps its
// ready signal from reaching a half-destroyed window.
CConverterDlg::~CConverterDlg()
{
    // Its threads end before anything of the window goes.
    delete m_thumbnails;
    m_thumbnails = nullptr;
}

// Measures the longest item in the combo box's own font, asks the style how much of the box is
// left for text, and widens the box by the difference. With a longest item of 150 pixels and a
// field of 120 it grows by 150 + 8 - 120 = 38. It never narrows a box, and an empty combo box
// stays as it is.
void CConverterDlg::FitComboToItems(ControlId id, QWidget* rightNeighbour)
{
    QComboBox* combo = Combo(id);
    int longest = 0;
    for (int i = 0; i < combo->count(); ++i)
        longest = std::max(longest, combo->fontMetrics().horizontalAdvance(combo->itemText(i)));
    QStyleOptionComboBox option;
    option.initFrom(combo);
    const QRect field =
        combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo);
    // The style draws the text a few pixels in from the field's edges.
    constexpr int kTextMargins = 8;
    const int grow = longest + kTextMargins - field.width();
    if (grow <= 0)
        return;
    QRect box = combo->geometry();
    box.setWidth(box.width() + grow);
    combo->setGeometry(box);
    if (rightNeighbour) {
        QRect next = rightNeighbour->geometry();
        // QRect::right() is the last pixel inside the box, hence the 1 here and again below. A box
        // ending at pixel 149 with its neighbour starting at 152 has a gap of 2; if it grows by 10
        // to end at 159, the neighbour starts at 159 + 1 + 2 = 162. setLeft leaves the neighbour's
        // right edge in place, so it gets narrower.
        const int gap = next.left() - (box.right() - grow) - 1; // as the template left it
        next.setLeft(std::max(next.left(), box.right() + 1 + gap));
        rightNeighbour->setGeometry(next);
    }
}

// Only the height may go below the template; the width may not. With a font 16 pixels high, 97
// units are 97 * 16 / 8 = 194 pixels. Valid only once m_templateSize and the base units are set.
QSize CConverterDlg::SmallestSize() const
{
    return QSize(m_templateSize.width(),
                 m_templateSize.height() - DlgRect(0, 0, 0, kListGiveDu + kBannerGiveDu).height());
}

// Converts a template box to pixels: a unit is a quarter of m_baseX across and an eighth of
// m_baseY down. With bases of 6 and 13 the box 380, 328, 50, 14 becomes 570, 533, 75, 23, the last
// rounded from 22.75. Position and size are rounded separately, so edges that meet in units may
// differ by a pixel.
QRect CConverterDlg::DlgRect(int x, int y, int width, int height) const
{
    return QRect(MulDiv(x, m_baseX, 4), MulDiv(y, m_baseY, 8), MulDiv(width, m_baseX, 4),
                 MulDiv(height, m_baseY, 8));
}

// Makes a widget reachable through Control(), which is how the logic's ids find their widgets.
// Ownership stays with the Qt parent. Registering an id a second time makes it mean the newer
// widget.
void CConverterDlg::Register(ControlId id, QWidget* widget, const char* name)
{
    widget->setObjectName(QString::fromLatin1(name));
    widget->setProperty("controlId", static_cast<int>(id));
    m_controls[id] = widget;
}

// Gives null for an id that was never registered. The window operations test for that; the
// constructor, GiveToolTips and ConnectSignals do not, so the ids they use must be registered in
// CreateControls.
QWidget* CConverterDlg::Control(ControlId id) const
{
    const auto it = m_controls.find(id);
    return it == m_controls.end() ? nullptr : it->second;
}

// Null when the id is unknown and also when it names another kind of widget, so callers need one
// test for both.
QComboBox* CConverterDlg::Combo(ControlId id) const { return qobject_cast<QComboBox*>(Control(id)); }

QLineEdit* CConverterDlg::Edit(ControlId id) const { return qobject_cast<QLineEdit*>(Control(id)); }

// The helpers below make a widget at its template box and give it an Anchor, which tells
// LayOutControls how it follows the window's size; those that take an id register it too. A
// control added without an anchor would stay where it is while its neighbours move.
void CConverterDlg::CreateControls()
{
    // Template order. Boxes are x, y, width, height in dialog units.
    // Texts carry their mnemonic ("&"); the letter is underlined, the text otherwise the same.
    auto button = [this](ControlId id, const char* name, const char* text, QRect box, Anchor anchor) {
        auto* b = new QPushButton(QString::fromUtf8(text), this);
        b->setGeometry(box);
        Register(id, b, name);
        Place(b, anchor);
        return b;
    };
    auto label = [this](const char* text, QRect box) {
        auto* l = new QLabel(QString::fromUtf8(text), this);
        l->setGeometry(box);
        l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        Place(l, Anchor::Lower);
        return l;
    };
    // A drop-down list's box includes its open list; the closed field is 13 units high.
    auto combo = [this](ControlId id, const char* name, int x, int y, int w, int h) {
        auto* c = new QComboBox(this);
        c->setGeometry(DlgRect(x, y, w, 13));
        const int listHeight = DlgRect(0, 0, 0, h - 13).height();
        // Turns the template's open height into a number of rows, at least 3. The page size list
        // has 112 - 13 = 99 units, which at a font height of 16 is 198 pixels; at 16 + 4 pixels a
        // row that makes 9 items before it scrolls.
        c->setMaxVisibleItems(std::max(3, listHeight / std::max(1, c->fontMetrics().height() + 4)));
        Register(id, c, name);
        Place(c, Anchor::Lower);
        return c;
    };
    auto edit = [this](ControlId id, const char* name, QRect box, Anchor anchor) {
        auto* e = new QLineEdit(this);
        e->setGeometry(box);
        Register(id, e, name);
        Place(e, anchor);
        return e;
    };
    auto radio = [this](ControlId id, const char* name, const char* text, QRect box) {
        auto* r = new QRadioButton(QString::fromUtf8(text), this);
        r->setGeometry(box);
        r->setFocusPolicy(Qt::ClickFocus); // no tab stop
        Register(id, r, name);
        Place(r, Anchor::Lower);
        return r;
    };
    auto line = [this](QRect box, Anchor anchor) {
        auto* f = new QFrame(this);
        f->setFrameShape(QFrame::HLine);
        f->setFrameShadow(QFrame::Sunken);
        // The height in the box is ignored: a sunken line is drawn 2 pixels high whatever the
        // font.
        f->setGeometry(box.x(), box.y(), box.width(), 2);
        Place(f, anchor);
        return f;
    };

    button(ControlId::Cancel, "IDCANCEL", "Cancel", DlgRect(380, 328, 50, 14), Anchor::BottomRight);

    m_list = new CDropListCtrl(this);
    m_list->setGeometry(DlgRect(8, 59, 368, 139));
    Register(ControlId::InputList, m_list, "IDC_INPUT_LIST");
    Place(m_list, Anchor::List);

    button(ControlId::AddFiles, "IDC_ADD_FILES", "&Add File(s)", DlgRect(380, 62, 50, 14), Anchor::TopRight);
    button(ControlId::Remove, "IDC_REMOVE", "&Remove", DlgRect(380, 90, 50, 14), Anchor::TopRight);
    button(ControlId::RemoveAll, "IDC_REMOVE_ALL", "Re&move All", DlgRect(380, 118, 50, 14), Anchor::TopRight);
    button(ControlId::Up, "IDC_UP", "&Up", DlgRect(380, 160, 50, 14), Anchor::TopRight);
    button(ControlId::Down, "IDC_DOWN", "&Down", DlgRect(380, 184, 50, 14), Anchor::TopRight);
    // A label's mnemonic moves the focus to its buddy, here the edit field. The same pairing is
    // made for each label below that has a mnemonic; without it the underlined letter would do
    // nothing.
    QLabel* outputLabel = label("Output &folder:", DlgRect(111, 212, 57, 8));
    outputLabel->setBuddy(edit(ControlId::OutputPath, "IDC_OUTPUT_PATH", DlgRect(173, 210, 240, 13),
                               Anchor::LowerStretch));
    button(ControlId::BrowseOutput, "IDC_BROWSE_OUTPUT", "...", DlgRect(414, 209, 16, 14), Anchor::LowerRight);
    QLabel* pageSizeLabel = label("PDF page &size:", DlgRect(111, 237, 57, 8));
    pageSizeLabel->setBuddy(combo(ControlId::PageSize, "IDC_PAGE_SIZE", 173, 235, 139, 112));
    QRadioButton* portrait = radio(ControlId::Portrait, "IDC_PORTRAIT", "&Portrait", DlgRect(329, 275, 48, 10));
    QRadioButton* landscape =
        radio(ControlId::Landscape, "IDC_LANDSCAPE", "&Landscape", DlgRect(329, 254, 52, 10));
    edit(ControlId::ScaleValue, "IDC_SCALE_VALUE", DlgRect(288, 263, 30, 14), Anchor::Lower);
    // This picture and the portrait one below share a centre near 404, 270 in dialog units and so
    // lie over each other. Both are registered, so that ShowControl can show or hide either by its
    // id.
    QLabel* landscapePicture =
        MakePicture(this, QStringLiteral(":/main/landscape.svg"), DlgRect(384, 255, 39, 28));
    Register(ControlId::LandscapePicture, landscapePicture, "IDC_LANDSCAPE_PICTURE");
    Place(landscapePicture, Anchor::Lower);
    QLabel* portraitPicture =
        MakePicture(this, QStringLiteral(":/main/portrait.svg"), DlgRect(391, 249, 26, 42));
    Register(ControlId::PortraitPicture, portraitPicture, "IDC_PORTRAIT_PICTURE");
    Place(portraitPicture, Anchor::Lower);
    auto* group = new QGroupBox(this);
    group->setGeometry(DlgRect(325, 231, 105, 72));
    Place(group, Anchor::Lower);
    QLabel* scaleLabel = label("&Image scale:", DlgRect(111, 264, 49, 8));
    scaleLabel->setBuddy(combo(ControlId::ScaleMode, "IDC_SCALE_MODE", 173, 263, 111, 97));
    QLabel* typeLabel = label("Output &Type:", DlgRect(111, 291, 49, 8));
    typeLabel->setBuddy(combo(ControlId::OutputType, "IDC_OUTPUT_TYPE", 173, 289, 134, 76));
    Register(ControlId::Help, CreateHelpButton(), "IDC_HELP_BUTTON");
    Place(Control(ControlId::Help), Anchor::BottomLeft);
    line(DlgRect(0, 318, 435, 1), Anchor::BottomStretch);
    // CreatePreviewPane also sets m_preview, which the next line uses, so the two lines cannot be
    // swapped.
    Register(ControlId::Preview, CreatePreviewPane(), "IDC_PREVIEW");
    Place(m_preview, Anchor::Preview);
    // The height of Option and Cancel beside it, on their line.
    button(ControlId::Convert, "IDC_CONVERT", "&Convert", DlgRect(328, 328, 50, 14), Anchor::BottomRight);
    button(ControlId::Options, "IDC_OPTIONS", "&Option", DlgRect(276, 328, 50, 14), Anchor::BottomRight);
    // The banner keeps its picture's size, so it runs across the top above the line; a wider
    // window continues it in the colour of its right end.
    auto* banner = new QLabel(this);
    banner->setObjectName(QStringLiteral("banner"));
    banner->setGeometry(0, 0, 655, 82);
    banner->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    banner->setPixmap(RenderPicture(QStringLiteral(":/main/banner.svg"), QSize(655, 82),
                                    devicePixelRatioF()));
    // A label normally lets its parent show through. Filling is what makes the palette colour set
    // below appear beyond the picture's 655 pixels.
    banner->setAutoFillBackground(true);
    QPalette bannerColours = banner->palette();
    bannerColours.setColor(QPalette::Window, QColor(0xdc, 0xe9, 0xf7));
    banner->setPalette(bannerColours);
    Place(banner, Anchor::TopStretch);
    line(DlgRect(0, 53, 434, 1), Anchor::TopStretch);

    // Beyond the template: the options that are on, under the output type, and what the list
    // will make, on the buttons' line.
    m_optionsLine = new QLabel(this);
    m_optionsLine->setObjectName(QStringLiteral("optionsLine"));
    m_optionsLine->setGeometry(DlgRect(111, 305, 319, 11));
    m_optionsLine->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_optionsLine->setTextFormat(Qt::RichText);
    m_optionsLine->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    m_optionsLine->setFocusPolicy(Qt::StrongFocus);
    // The links are written by UpdateOptionsLine as "tab:" and the number of the tab. For "tab:3"
    // the part after the colon is 3, and the options dialog opens on that tab.
    connect(m_optionsLine, &QLabel::linkActivated, this, [this](const QString& link) {
        OnOptionsAt(static_cast<pagrim::OptionsTab>(link.section(QLatin1Char(':'), 1).toInt()));
    });
    Place(m_optionsLine, Anchor::LowerStretch);
    m_pageTally = new QLabel(this);
    m_pageTally->setObjectName(QStringLiteral("pageTally"));
    m_pageTally->setGeometry(DlgRect(62, 328, 210, 14));
    m_pageTally->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    Place(m_pageTally, Anchor::BottomStretch);

    // The group box is only a frame; what lies inside it stays in front of it.
    group->lower();
    for (QWidget* w : {static_cast<QWidget*>(portrait), static_cast<QWidget*>(landscape),
                       static_cast<QWidget*>(landscapePicture), static_cast<QWidget*>(portraitPicture)})
        w->raise();
}

QWidget* CConverterDlg::CreateHelpButton()
{
    auto* help = new CMenuButton(QStringLiteral("Help"), this);
    help->setGeometry(DlgRect(8, 328, 50, 14));
    // Keeps Help from becoming the dialog's default button when it gets the focus, so Enter on it
    // does not open the menu.
    help->setAutoDefault(false);
    help->SetPicture(pagrim::kPictureHelp);
    help->AppendMenuItem(kAboutCommand, QStringLiteral("About"));
    connect(help, &CMenuButton::menuCommand, this, [this](int id) {
        if (id == kAboutCommand)
            OnAbout();
    });
    return help;
}

QWidget* CConverterDlg::CreatePreviewPane()
{
    m_preview = new CPreviewStatic(this);
    m_preview->setGeometry(DlgRect(8, 204, 96, 107));
    // Clicking the picture must not take the focus from the list: Space shows the large view only
    // while the list has it.
    m_preview->setFocusPolicy(Qt::NoFocus);
    connect(m_preview, &CPreviewStatic::clicked, this, [this] { m_logic->OpenSelectedFile(); });
    connect(m_preview, &CPreviewStatic::doubleClicked, this, [this] { ShowLargeView(); });
    return m_preview;
}

// Needs every control it names and the options line to exist, so it runs after CreateControls. A
// new control that should be reachable by Tab has to be put into this list at its place.
void CConverterDlg::SetTabOrder()
{
    // As the controls are laid out: the list and its buttons, the output and page controls row
    // by row, the options line, then the buttons' line from the left. The radio buttons are not
    // tab stops.
    const std::vector<QWidget*> order = {
        Control(ControlId::InputList), Control(ControlId::AddFiles),   Control(ControlId::Remove),
        Control(ControlId::RemoveAll), Control(ControlId::Up),         Control(ControlId::Down),
        Control(ControlId::OutputPath), Control(ControlId::BrowseOutput), Control(ControlId::PageSize),
        Control(ControlId::ScaleMode), Control(ControlId::ScaleValue), Control(ControlId::OutputType),
        m_optionsLine,                 Control(ControlId::Help),       Control(ControlId::Options),
        Control(ControlId::Convert),   Control(ControlId::Cancel)};
    // Each call puts the second widget directly after the first, so the pairs must be set from the
    // front to the back; in another order a later call could tear apart a pair already set.
    for (std::size_t i = 1; i < order.size(); ++i)
        setTabOrder(order[i - 1], order[i]);
}

void CConverterDlg::GiveToolTips()
{
    const std::pair<ControlId, const char*> tips[] = {
        {ControlId::AddFiles, "Add image files to the list (Ctrl+O)"},
        {ControlId::Remove, "Remove the selected files from the list (Delete)"},
        {ControlId::RemoveAll, "Remove every file from the list"},
        {ControlId::Up, "Move the selected files up (Ctrl+Up)"},
        {ControlId::Down, "Move the selected files down (Ctrl+Down)"},
        {ControlId::BrowseOutput, "Choose the PDF file, or the folder of the PDF files"},
        {ControlId::Help, "About Pagrim (F1)"},
        {ControlId::Options, "Document information, encryption, page setting, stamps and text recognition"},
        {ControlId::Convert, "Make the PDF from the files in the list"},
        {ControlId::Cancel, "Close Pagrim (Esc)"},
        {ControlId::Preview, "The first selected file as its page will be; click to open it, double-click "
                             "(or Space in the list) to see it large"},
    };
    // Control() is not tested here, so an id in the table above must have been registered.
    for (const auto& [id, tip] : tips)
        Control(id)->setToolTip(QString::fromUtf8(tip));
    m_optionsLine->setToolTip(QStringLiteral("Options that change the output; click one to change it"));
}

void CConverterDlg::CreateShortcuts()
{
    // The shortcut belongs to the dialog and works wherever the focus is in this window, but not
    // in another window opened over it.
    auto shortcut = [this](const QKeySequence& keys, auto handler) {
        auto* s = new QShortcut(keys, this);
        s->setContext(Qt::WindowShortcut);
        connect(s, &QShortcut::activated, this, handler);
    };
    pagrim::ConverterLogic* logic = m_logic.get();
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_O), [logic] { logic->OnAddFiles(); });
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_Up), [logic] { logic->OnMoveUp(); });
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_Down), [logic] { logic->OnMoveDown(); });
    // The image viewers' keys for turning a picture.
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_R), [this] { TurnSelected(1); });
    shortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R), [this] { TurnSelected(-1); });
    // Space shows the frame large, as a file manager's quick look does; only in the list, so a
    // focused button still takes Space.
    auto* look = new QShortcut(QKeySequence(Qt::Key_Space), m_list);
    look->setContext(Qt::WidgetShortcut);
    connect(look, &QShortcut::activated, this, [this] { ShowLargeView(); });
    shortcut(QKeySequence(Qt::Key_F1), [this] {
        // The map holds plain QWidget pointers, so the button's own type has to be recovered
        // before its menu can be opened.
        if (auto* help = qobject_cast<CMenuButton*>(Control(ControlId::Help)))
            help->OpenMenu();
    });
}

// Takes the present boxes as the base from which LayOutControls computes each layout afresh, so
// rounding does not add up over many resizes. It must run while the controls still stand at their
// template places; run after a layout, it would record shifted boxes as the base.
void CConverterDlg::RecordLayout()
{
    for (Placement& p : m_placements)
        p.base = p.widget->geometry();
    // The buttons beside the list, packed from the first one's place down.
    std::vector<Placement*> side;
    for (Placement& p : m_placements)
        if (p.anchor == Anchor::TopRight)
            side.push_back(&p);
    std::sort(side.begin(), side.end(), [](const Placement* a, const Placement* b) { return a->base.y() < b->base.y(); });
    // The first button keeps its place and each next one follows 16 units lower: from 62, 90, 118,
    // 160 and 184 units to 62, 78, 94, 110 and 126. The sorting by height above makes the index
    // match the order on screen.
    for (std::size_t i = 0; i < side.size(); ++i)
        side[i]->packedY = side.front()->base.y() + DlgRect(0, 0, 0, kPackedButtonPitchDu * static_cast<int>(i)).height();
    // Set before the call, because LayOutControls returns at once while it is false.
    m_layoutRecorded = true;
    LayOutControls();
}

void CConverterDlg::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    LayOutControls();
}

// Computes every control's box from its recorded base and the window's present size. The window is
// either higher than the template (dy) or lower (shrink), never both at once, so one of the two is
// always zero. Nothing here depends on the previous layout, so it may be called at any time and as
// often as needed.
void CConverterDlg::LayOutControls()
{
    if (!m_layoutRecorded)
        return;
    const int dx = std::max(0, width() - m_templateSize.width());
    const int dy = std::max(0, height() - m_templateSize.height());
    // Below the template's height the list gives up room first (its buttons packing together
    // beside it), then the banner, which slides up out of sight.
    const int shrink = std::max(0, m_templateSize.height() - height());
    const int listGive = DlgRect(0, 0, 0, kListGiveDu).height();
    const int listShrink = std::min(shrink, listGive);
    // The banner gives only what the list could not. With a font height of 16 the list can give
    // 114 pixels and the banner 80: a window 150 pixels too low takes 114 from the list and 36
    // from the banner.
    const int bannerShrink = std::min(shrink - listShrink, DlgRect(0, 0, 0, kBannerGiveDu).height());
    // How far the buttons have moved from their template places, 0, to their packed ones, 1. It
    // follows the list's share alone, so they are fully packed when the banner starts to slide.
    const double packed = listGive > 0 ? static_cast<double>(listShrink) / listGive : 0;
    // The list and the preview's block share the extra height, the list two thirds of it; the
    // preview keeps its shape as far as half the extra width allows.
    const int lowerDy = dy / 3;
    // Turns negative when the list shrinks, which makes it lower and moves what lies below it up.
    // For a window 90 pixels higher, lowerDy is 30, this is 60 and bottomDy is 90.
    const int listDy = dy - lowerDy - listShrink;
    const int bottomDy = dy - listShrink;
    const QRect pane = DlgRect(8, 204, 96, 107);
    // The preview widens in proportion to its added height, at most by half the extra width so
    // that the controls beside it gain some too. For a pane of 144 by 174 pixels, 30 more in
    // height allow 30 * 144 / 174 = 24 in width.
    const int previewDx = std::min(dx / 2, lowerDy * pane.width() / pane.height());
    // Half of the block's added height goes above the lower controls, which keeps them centred
    // beside the growing preview: 60 + 30 / 2 = 75 in the example above.
    const int lowerTop = listDy + lowerDy / 2;
    for (const Placement& p : m_placements) {
        QRect r = p.base;
        switch (p.anchor) {
        case Anchor::TopLeft:
            break;
        case Anchor::TopStretch:
            r.setWidth(r.width() + dx);
            break;
        case Anchor::List:
            r.setSize(r.size() + QSize(dx, listDy));
            break;
        case Anchor::TopRight:
            r.translate(dx, 0);
            // Interpolates between the two recorded places. A button at 368 pixels with a packed
            // place of 252 stands at 368 - 116 * 0.5 = 310 when the list has given half of what it
            // can.
            r.moveTop(p.base.y() + static_cast<int>(std::lround((p.packedY - p.base.y()) * packed)));
            break;
        case Anchor::Preview:
            r.translate(0, listDy);
            r.setSize(r.size() + QSize(previewDx, lowerDy));
            break;
        case Anchor::Lower:
            r.translate(previewDx, lowerTop);
            break;
        case Anchor::LowerStretch:
            r.translate(previewDx, lowerTop);
            // The left edge moves by previewDx and the width grows by the rest of dx, so the right
            // edge moves by exactly dx, in step with the LowerRight control beside it.
            r.setWidth(r.width() + dx - previewDx);
            break;
        case Anchor::LowerRight:
            r.translate(dx, lowerTop);
            break;
        case Anchor::BottomLeft:
            r.translate(0, bottomDy);
            break;
        case Anchor::BottomStretch:
            r.translate(0, bottomDy);
            r.setWidth(r.width() + dx);
            break;
        case Anchor::BottomRight:
            r.translate(dx, bottomDy);
            break;
        }
        // Applies to each control, the banner included, whose top goes above the window's edge.
        // For the bottom row this adds to the list's share, so the row rises by the full amount
        // the window is too low.
        r.translate(0, -bannerShrink);
        p.widget->setGeometry(r);
    }
    // The line's width may have changed, and with it how many options fit on it.
    UpdateOptionsLine();
}

// ---- thumbnails, page counts and the options line ----

QPixmap CConverterDlg::ThumbnailPixmap(const Thumbnail* thumbnail, int turns) const
{
    // Every row's picture has the same size, so the names line up: the frame centred in it with
    // a thin border; while it is made, or when there is none, an empty page (crossed out when
    // the file cannot be read).
    const qreal ratio = devicePixelRatioF();
    const int side = CDropListCtrl::kThumbnailSide;
    // The pixmap is allocated in device pixels; once the ratio is set, the painter works in
    // logical units, so the sizes below need no scaling by the ratio.
    QPixmap pixmap(QSize(side, side) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QColor border(0x80, 0x80, 0x80);
    if (thumbnail && !thumbnail->picture.isNull()) {
        // Turned before it is fitted, so a wide frame turned once is measured as a high one.
        // Positive turns go clockwise; a negative number turns the other way.
        const QImage picture = turns == 0 ? thumbnail->picture
                                          : thumbnail->picture.transformed(QTransform().rotate(90.0 * turns));
        QSizeF size = QSizeF(picture.size()) / ratio;
        // Two units less than the side leave room for the border. A frame twice as wide as it is
        // high fills the width and takes half the height; a small one is enlarged to fit.
        size.scale(QSizeF(side - 2, side - 2), Qt::KeepAspectRatio);
        const QRectF box(QPointF((side - size.width()) / 2, (side - size.height()) / 2), size);
        p.drawImage(box, picture);
        p.setPen(QPen(border, 1 / ratio));
        // The border is one device pixel wide and its centre lies half a device pixel outside the
        // picture, so it frames the picture without covering its edge. At a ratio of 2 that is a
        // pen of 0.5 and an offset of 0.25.
        p.drawRect(box.adjusted(-0.5 / ratio, -0.5 / ratio, 0.5 / ratio, 0.5 / ratio));
        return pixmap;
    }
    const QRectF page(side * 0.2, side * 0.06, side * 0.6, side * 0.82);
    p.setPen(QPen(QColor(0xa0, 0xa0, 0xa0), 1));
    p.setBrush(QColor(0xf4, 0xf4, 0xf4));
    p.drawRect(page);
    // Zero frames means the file was examined and cannot be read. With no thumbnail yet the page
    // stays plain, since nothing is known about the file.
    if (thumbnail && thumbnail->frames == 0) {
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor(0xd9, 0x3a, 0x2b), 2));
        p.drawLine(page.topLeft() + QPointF(3, 4), page.bottomRight() - QPointF(3, 4));
        p.drawLine(page.topRight() + QPointF(-3, 4), page.bottomLeft() + QPointF(3, -4));
    }
    return pixmap;
}

// Brings a row's picture and frame count into line with what the loader knows about its path. When
// it knows nothing yet, the row gets the empty page and the counting mark, and the thumbnail is
// requested; OnThumbnailsReady then calls this again for the row. The turn is read from the row,
// so it has to be stored there first.
void CConverterDlg::ShowThumbnail(QTreeWidgetItem* item)
{
    const QString path = item->text(0);
    const Thumbnail* thumbnail = m_thumbnails->Find(path);
    item->setIcon(0, QIcon(ThumbnailPixmap(thumbnail, item->data(0, CDropListCtrl::kTurnsRole).toInt())));
    item->setData(0, CDropListCtrl::kFramesRole, thumbnail ? thumbnail->frames : CDropListCtrl::kFramesCounting);
    // Why a file cannot be read is told before any run, as soon as it is known; a run's own
    // State and reason take over.
    if (thumbnail && thumbnail->frames == 0 && item->text(1).isEmpty() && item->toolTip(1).isEmpty())
        item->setToolTip(1, QStringLiteral("Cannot be read: ") + thumbnail->error);
    if (!thumbnail)
        m_thumbnails->Request(path);
}

void CConverterDlg::OnThumbnailsReady(const QStringList& paths)
{
    // A set lets one pass over the rows serve the whole batch. Rows are matched by path and not by
    // position, because they may have been moved, sorted or removed since the request; a path no
    // longer listed simply matches nothing.
    const QSet<QString> ready(paths.begin(), paths.end());
    for (int i = 0; i < m_list->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = m_list->topLevelItem(i);
        if (ready.contains(item->text(0)))
            ShowThumbnail(item);
    }
    UpdateListSummary();
}

// Gathers many row changes into one summary. The timer of zero length fires when control is back
// in the event loop, and starting it again while it is pending only restarts it, so adding 500
// files in one go counts the list once.
void CConverterDlg::ScheduleListSummary()
{
    if (!m_listSummary) {
        m_listSummary = new QTimer(this);
        m_listSummary->setSingleShot(true);
        m_listSummary->setInterval(0);
        connect(m_listSummary, &QTimer::timeout, this, [this] {
            QSet<QString> listed;
            for (int i = 0; i < m_list->topLevelItemCount(); ++i)
                listed.insert(m_list->topLevelItem(i)->text(0));
            // Done here and not when a row is deleted: a moved row is deleted and inserted again,
            // and in between its path would be missing from the list. By now the list is settled.
            m_thumbnails->Retain(listed);
            UpdateListSummary();
        });
    }
    m_listSummary->start();
}

// Adds up the frame counts stored in the rows. Four rows with 1 frame, 12 frames, 0 frames and one
// still being counted give 4 files, 13 pages, 1 unreadable and 1 counting.
void CConverterDlg::UpdateListSummary()
{
    pagrim::PageTally tally;
    tally.files = m_list->topLevelItemCount();
    for (int i = 0; i < tally.files; ++i) {
        const int frames = m_list->topLevelItem(i)->data(0, CDropListCtrl::kFramesRole).toInt();
        if (frames == CDropListCtrl::kFramesCounting)
            ++tally.counting;
        else if (frames == 0)
            ++tally.unreadable;
        else
            tally.pages += frames;
    }
    m_pageTally->setText(ToQt(pagrim::PageTallyText(tally)));
}

void CConverterDlg::UpdateOptionsLine()
{
    // Links as many parts as fit the line's width; the rest are counted in a last link, to the
    // first of their tabs, and the line's tooltip names them all.
    m_activeOptions = pagrim::ActiveOptions(m_logic->Settings());
    const QFontMetrics metrics(m_optionsLine->font());
    const QString dot = QStringLiteral(" \u00b7 ");
    auto link = [](pagrim::OptionsTab tab, const QString& text) {
        // The label shows rich text, so the option's text is escaped; a "<" or "&" in it would
        // otherwise be taken as markup.
        return QStringLiteral("<a href=\"tab:%1\">%2</a>").arg(static_cast<int>(tab)).arg(text.toHtmlEscaped());
    };
    if (m_activeOptions.empty()) {
        m_optionsLine->setText(link(pagrim::OptionsTab::PdfInfo, QStringLiteral("Default options")));
        m_optionsLine->setToolTip(QStringLiteral("No option that changes the output is on; click to see the options"));
        return;
    }
    const int room = m_optionsLine->width();
    const int count = static_cast<int>(m_activeOptions.size());
    // Two versions of the line grow together: html is what is shown, and plain is the same text
    // without the markup, which can be measured.
    QString html;
    QString plain;
    for (int i = 0; i < count; ++i) {
        const QString text = ToQt(m_activeOptions[static_cast<std::size_t>(i)].text);
        const QString more = QStringLiteral("+%1 more").arg(count - i - 1);
        const QString next = plain + (plain.isEmpty() ? QString() : dot) + text;
        // The last part needs no room for "+n more" after it.
        const QString needed = i + 1 < count ? next + dot + more : next;
        // The first part is shown even when it is too wide, so the line is never empty. With five
        // parts of which the third does not fit, the line ends in "+3 more", linked to the third
        // one's tab. Room for exactly that text was already tested when the second part was
        // accepted.
        if (i > 0 && metrics.horizontalAdvance(needed) > room) {
            html += dot + link(m_activeOptions[static_cast<std::size_t>(i)].tab,
                               QStringLiteral("+%1 more").arg(count - i));
            break;
        }
        html += (html.isEmpty() ? QString() : dot) + link(m_activeOptions[static_cast<std::size_t>(i)].tab, text);
        plain = next;
    }
    m_optionsLine->setText(html);
    m_optionsLine->setToolTip(QStringLiteral("On: ") + ToQt(pagrim::OptionsLineText(m_activeOptions)) +
                              QStringLiteral("\nClick one to change it."));
}

// Runs after OnInitDialog, so the first filling of the controls triggers none of these handlers.
// The list's handlers refresh the preview, and the buttons go straight to the logic or to a method
// here that other ways in share.
void CConverterDlg::ConnectSignals()
{
    pagrim::ConverterLogic* logic = m_logic.get();
    auto clicked = [this](ControlId id, auto handler) {
        // The cast must succeed, so the helper is for push buttons and radio buttons only. Help is
        // not among them, since its menu reports through menuCommand.
        connect(qobject_cast<QAbstractButton*>(Control(id)), &QAbstractButton::clicked, this, handler);
    };
    clicked(ControlId::AddFiles, [logic] { logic->OnAddFiles(); });
    clicked(ControlId::Remove, [this] { RemoveSelectedFiles(); });
    clicked(ControlId::RemoveAll, [logic] { logic->OnRemoveAll(); });
    clicked(ControlId::Up, [this, logic] { logic->OnMoveUp(); ShowSortIndicator(); });
    clicked(ControlId::Down, [this, logic] { logic->OnMoveDown(); ShowSortIndicator(); });
    connect(m_list, &QTreeWidget::itemSelectionChanged, this, &CConverterDlg::OnListItemChanged);
    connect(m_list->header(), &QHeaderView::sectionClicked, this, [this, logic](int column) {
        {
            // Sorting replaces rows and changes the selection many times over. Signals blocked
            // here are dropped and not delivered later, which is why OnListItemChanged is called
            // by hand once the rows are in place.
            const QSignalBlocker quiet(m_list);
            logic->OnSortColumn(column);
        }
        ShowSortIndicator();
        OnListItemChanged();
    });
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_list, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        // Made anew for each request, because its entries are enabled by the selection of the
        // moment. exec() returns when the menu has closed; deleting it then keeps menus from
        // piling up as children of the dialog.
        QMenu* menu = CreateListMenu();
        menu->exec(m_list->viewport()->mapToGlobal(at));
        delete menu;
    });
    connect(m_list, &QTreeWidget::itemDoubleClicked, this, [logic] { logic->OpenSelectedFile(); });
    connect(m_list, &CDropListCtrl::rowsDropped, this, [this, logic](int dropRow) {
        {
            // One preview request for the selection as it ends up, not one per row moved.
            const QSignalBlocker quiet(m_list);
            logic->OnDragRows(dropRow);
        }
        ShowSortIndicator();
        OnListItemChanged();
    });
    connect(m_list, &CDropListCtrl::filesDropped, this, [logic](const QStringList& paths) {
        std::vector<std::string> list;
        for (const QString& p : paths)
            list.push_back(FromQt(p));
        logic->OnDropFiles(list);
    });
    clicked(ControlId::BrowseOutput, [logic] { logic->OnBrowseOutput(); });
    // "Selection settled" is a choice the user made; "selection changed" any change by the user.
    // Changes made through the window operations are silent (see SetCurSel).
    connect(Combo(ControlId::PageSize), &QComboBox::activated, this, [logic] { logic->OnPageSizeSelect(); });
    connect(Combo(ControlId::ScaleMode), &QComboBox::activated, this, [logic] { logic->OnScaleModeSelect(); });
    connect(Combo(ControlId::OutputType), &QComboBox::currentIndexChanged, this,
            [logic] { logic->OnOutputTypeChange(); });
    clicked(ControlId::Portrait, [logic] { logic->OnPortrait(); });
    clicked(ControlId::Landscape, [logic] { logic->OnLandscape(); });
    clicked(ControlId::Convert, [logic] { logic->OnConvert(); });
    clicked(ControlId::Options, [this] { OnOptions(); });
    // Like Escape, this ends in done(), where the logic may still refuse to close.
    clicked(ControlId::Cancel, [this] { reject(); });
}

// The common way in for the Remove button, the list's menu and the Delete key caught by the
// application object.
void CConverterDlg::RemoveSelectedFiles() { m_logic->RemoveSelectedFiles(); }

// Names given at the start may be relative, so the current folder goes to the logic together with
// them.
void CConverterDlg::AddCommandLineFiles(const QStringList& files)
{
    std::vector<std::string> paths;
    for (const QString& f : files)
        paths.push_back(FromQt(f));
    m_logic->OnCommandLineFiles(paths, FromQt(QDir::currentPath()));
}

void CConverterDlg::OnOptions() { OnOptionsAt(pagrim::OptionsTab::PdfInfo); }

// Opens the options dialog on the given tab and waits until it is closed. An installed hook
// receives the finished dialog in place of exec().
void CConverterDlg::OnOptionsAt(pagrim::OptionsTab tab)
{
    // The enum value is used directly as a tab index here and as the number in the options line's
    // links, so reordering the tabs on one side alone must fail to compile.
    static_assert(static_cast<int>(pagrim::OptionsTab::PdfInfo) == COptionsDlg::PdfInfoTab &&
                  static_cast<int>(pagrim::OptionsTab::Encrypt) == COptionsDlg::EncryptTab &&
                  static_cast<int>(pagrim::OptionsTab::PageSetting) == COptionsDlg::PageSettingTab &&
                  static_cast<int>(pagrim::OptionsTab::Watermark) == COptionsDlg::WatermarkTab &&
                  static_cast<int>(pagrim::OptionsTab::TextRecognition) == COptionsDlg::TextRecognitionTab);
    // The dialog edits copies of the settings and writes them back itself on OK.
    COptionsDlg dialog(m_logic->Settings(), this);
    dialog.Tabs()->setCurrentIndex(static_cast<int>(tab));
    if (m_optionsDialogHook)
        m_optionsDialogHook(dialog);
    else
        dialog.exec();
    // Refreshed whatever way the dialog was closed; after a cancel the settings are as before and
    // the line comes out the same.
    UpdateOptionsLine();
}

void CConverterDlg::OnAbout()
{
    CAboutDlg about(this);
    about.exec();
}

// Tells the logic first and then shows the first selected row in the preview. With no selection
// the pane gets a turn of 0 and an empty path. Handlers that block the list's signals call this
// themselves when they are done.
void CConverterDlg::OnListItemChanged()
{
    m_logic->OnSelectionChanged();
    if (!m_preview)
        return;
    const int row = ListNextSelected(-1);
    m_preview->SetQuarterTurns(SelectedTurns());
    m_preview->SetPreviewFile(row >= 0 ? ToQt(ListCellText(row, 0)) : QString());
}

// Reads the first selected row, the same one ListNextSelected(-1) finds, so the turn and the file
// given to a pane belong together. With nothing selected it is 0.
int CConverterDlg::SelectedTurns() const
{
    for (int i = 0; i < m_list->topLevelItemCount(); ++i)
        if (m_list->topLevelItem(i)->isSelected())
            return m_list->topLevelItem(i)->data(0, CDropListCtrl::kTurnsRole).toInt();
    return 0;
}

// One quarter turn clockwise is 1, the other way -1. The pane's turn is read back from the row and
// not added up here, so the pane and the list cannot drift apart.
void CConverterDlg::TurnSelected(int quarterTurns)
{
    m_logic->OnTurnSelected(quarterTurns);
    if (m_preview)
        m_preview->SetQuarterTurns(SelectedTurns());
}

// A negative column from the logic means the list is in no sorted order, and the arrow is hidden.
// To be called after an operation that may change or end the sorting.
void CConverterDlg::ShowSortIndicator()
{
    QHeaderView* header = m_list->header();
    const int column = m_logic->SortColumn();
    header->setSortIndicatorShown(column >= 0);
    if (column >= 0)
        header->setSortIndicator(column, m_logic->SortDescending() ? Qt::DescendingOrder : Qt::AscendingOrder);
}

// The caller owns the menu and deletes it after use. The entries are enabled from the selection
// and the row count at this moment, so a menu must not be kept for later.
QMenu* CConverterDlg::CreateListMenu()
{
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("listMenu"));
    pagrim::ConverterLogic* logic = m_logic.get();
    const bool selected = ListSelectedCount() > 0;
    // The handlers run after this function has returned. They therefore capture this and the logic
    // pointer by value; a reference to a local variable such as selected would no longer be valid
    // then.
    auto add = [&](const QString& text, const QKeySequence& keys, bool enabled, auto handler) {
        QAction* action = menu->addAction(text);
        action->setShortcut(keys); // shown only: the window's shortcuts do the work
        action->setEnabled(enabled);
        connect(action, &QAction::triggered, this, handler);
        return action;
    };
    add(QStringLiteral("Turn &clockwise"), QKeySequence(Qt::CTRL | Qt::Key_R), selected, [this] { TurnSelected(1); });
    add(QStringLiteral("Turn c&ounter-clockwise"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R), selected,
        [this] { TurnSelected(-1); });
    add(QStringLiteral("&View large"), QKeySequence(Qt::Key_Space), selected, [this] { ShowLargeView(); });
    menu->addSeparator();
    add(QStringLiteral("&Remove"), QKeySequence(Qt::Key_Delete), selected, [this] { RemoveSelectedFiles(); });
    add(QStringLiteral("Move &up"), QKeySequence(Qt::CTRL | Qt::Key_Up), selected,
        [this, logic] { logic->OnMoveUp(); ShowSortIndicator(); });
    add(QStringLiteral("Move &down"), QKeySequence(Qt::CTRL | Qt::Key_Down), selected,
        [this, logic] { logic->OnMoveDown(); ShowSortIndicator(); });
    add(QStringLiteral("R&everse the order"), QKeySequence(), ListRowCount() > 1, [this, logic] {
        {
            const QSignalBlocker quiet(m_list);
            logic->OnReverseList();
        }
        ShowSortIndicator();
        OnListItemChanged();
    });
    menu->addSeparator();
    add(QStringLiteral("Open the file's &folder"), QKeySequence(), selected, [logic] { logic->OpenSelectedFolder(); });
    return menu;
}

// Shows the first selected row's file, or returns null when there is none. The window is not modal
// and takes the path and turn as they are now, so a later change of the list does not alter it. It
// deletes itself when closed, and the returned pointer is valid only until then.
QDialog* CConverterDlg::ShowLargeView()
{
    const int row = ListNextSelected(-1);
    if (row < 0)
        return nullptr;
    // A window of its own, most of the screen, the frame decoded at its size and turned as the
    // page will be; Escape or the close box closes it.
    auto* view = new QDialog(this);
    view->setObjectName(QStringLiteral("largeView"));
    view->setAttribute(Qt::WA_DeleteOnClose);
    const QString path = ToQt(ListCellText(row, 0));
    view->setWindowTitle(QFileInfo(path).fileName());
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* pane = new CPreviewStatic(view);
    pane->setObjectName(QStringLiteral("largePreview"));
    layout->addWidget(pane);
    QSize size(800, 800);
    if (const QScreen* s = screen())
        size = s->availableGeometry().size() * 0.85;
    view->resize(size);
    // The layout would size the pane only when the window is shown. Giving it the size now means
    // SetPreviewFile already finds the final one.
    pane->resize(size);
    pane->SetQuarterTurns(SelectedTurns());
    pane->SetPreviewFile(path);
    connect(pane, &CPreviewStatic::clicked, view, &QDialog::close);
    view->show();
    return view;
}

// The one gate for closing: accept(), reject(), Escape and the close box all arrive here. When the
// logic refuses, nothing is done and the window stays open with no result set.
void CConverterDlg::done(int result)
{
    if (!m_logic->OnClose())
        return;
    m_thumbnails->Retain({}); // nothing more is made for a closed window
    QDialog::done(result);
}

// Takes plain Enter away from QDialog, which would otherwise press its default button. Other keys,
// Escape and Enter with Ctrl or Shift among them, keep QDialog's handling.
void CConverterDlg::keyPressEvent(QKeyEvent* event)
{
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // The Enter key of the number pad carries the keypad modifier, so that one is masked out
    // before testing for none.
    if (enter && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        // A push button with the focus handles Enter itself; one that does not (Help) runs no
        // command. In a text field Enter keeps the window open. Elsewhere Enter is OK.
        QWidget* focus = focusWidget();
        event->accept();
        // The options line opens its focused link itself; Enter there never closes the window.
        if (qobject_cast<QAbstractButton*>(focus) || IsTextField(focus) || focus == m_optionsLine)
            return;
        // The logic decides first whether Enter may close the window; accept() then leads to
        // done(), where OnClose is asked as well. With no focused widget this point is reached
        // too.
        if (m_logic->OnOK())
            accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

// ---- window operations ----

void CConverterDlg::EnableControl(ControlId id, bool enable)
{
    // An id without a widget is ignored, here and in the operations below that look a widget up by
    // its id.
    if (QWidget* w = Control(id))
        w->setEnabled(enable);
}

void CConverterDlg::ShowControl(ControlId id, bool show)
{
    if (QWidget* w = Control(id))
        w->setVisible(show);
}

// Works for check boxes and radio buttons alike. With exclusivity switched off during the change,
// checking one radio button does not uncheck its sibling, so the caller has to set both.
// setChecked sends no clicked signal, and so the handlers for Portrait and Landscape do not run.
void CConverterDlg::CheckButton(ControlId id, bool check)
{
    auto* button = qobject_cast<QAbstractButton*>(Control(id));
    if (!button)
        return;
    // An exclusive radio button cannot be unchecked directly.
    const bool exclusive = button->autoExclusive();
    button->setAutoExclusive(false);
    button->setChecked(check);
    button->setAutoExclusive(exclusive);
}

void CConverterDlg::FocusControl(ControlId id)
{
    QWidget* w = Control(id);
    if (!w)
        return;
    w->setFocus(Qt::OtherFocusReason);
    // The whole text is selected, so that typing replaces the value the user was sent back to.
    if (auto* edit = qobject_cast<QLineEdit*>(w))
        edit->selectAll();
}

std::string CConverterDlg::GetEditText(ControlId id)
{
    const QLineEdit* edit = Edit(id);
    return edit ? FromQt(edit->text()) : std::string();
}

void CConverterDlg::SetEditText(ControlId id, const std::string& text)
{
    if (QLineEdit* edit = Edit(id))
        edit->setText(ToQt(text));
}

// Gives -1 both for a combo box with nothing chosen and for an id that is no combo box.
int CConverterDlg::GetCurSel(ControlId id)
{
    const QComboBox* combo = Combo(id);
    return combo ? combo->currentIndex() : -1;
}

void CConverterDlg::SetCurSel(ControlId id, int index)
{
    if (QComboBox* combo = Combo(id)) {
        // Without this the logic's own change would come back to it as OnOutputTypeChange. An
        // index of -1 clears the choice.
        const QSignalBlocker quiet(combo);
        combo->setCurrentIndex(index);
    }
}

void CConverterDlg::AddComboItem(ControlId id, const std::string& text)
{
    if (QComboBox* combo = Combo(id)) {
        // The first item added to an empty combo box becomes the current one, which would
        // otherwise be reported as a change.
        const QSignalBlocker quiet(combo);
        combo->addItem(ToQt(text));
    }
}

std::string CConverterDlg::GetComboItemText(ControlId id, int index)
{
    const QComboBox* combo = Combo(id);
    return combo ? FromQt(combo->itemText(index)) : std::string();
}

int CConverterDlg::ListRowCount() { return m_list->topLevelItemCount(); }

int CConverterDlg::ListSelectedCount()
{
    int count = 0;
    for (int i = 0; i < m_list->topLevelItemCount(); ++i)
        if (m_list->topLevelItem(i)->isSelected())
            ++count;
    return count;
}

// Steps through the selection: start with -1 and pass each result back in until -1 comes out. With
// rows 2 and 5 selected the results are 2, 5 and -1. Deleting or inserting rows between the calls
// shifts the numbers.
int CConverterDlg::ListNextSelected(int after)
{
    for (int i = std::max(0, after + 1); i < m_list->topLevelItemCount(); ++i)
        if (m_list->topLevelItem(i)->isSelected())
            return i;
    return -1;
}

std::string CConverterDlg::ListCellText(int row, int column)
{
    const QTreeWidgetItem* item = m_list->topLevelItem(row);
    // A row outside the list has no item and gives an empty text, so callers need not check the
    // range first.
    return item ? FromQt(item->text(column)) : std::string();
}

void CConverterDlg::ListInsertRow(int row, const std::string& path)
{
    QTreeWidgetItem* item = m_list->InsertRow(row, ToQt(path));
    // A row moved or sorted comes back as a new one: its turn is the logic's.
    item->setData(0, CDropListCtrl::kTurnsRole, m_logic->QuarterTurns(path));
    // Comes after the turn is stored, because the thumbnail is drawn with the turn found in the
    // row.
    ShowThumbnail(item);
    ScheduleListSummary();
}

// Column 1 holds the row's state, and its icon is derived from the text, so the two always change
// together. A row outside the list is ignored.
void CConverterDlg::ListSetCellText(int row, int column, const std::string& text)
{
    QTreeWidgetItem* item = m_list->topLevelItem(row);
    if (!item)
        return;
    item->setText(column, ToQt(text));
    if (column == 1) {
        QString icon;
        switch (pagrim::StateKind(text)) {
        case pagrim::RowStateKind::None: break;
        case pagrim::RowStateKind::Done: icon = QStringLiteral(":/main/state-done.svg"); break;
        case pagrim::RowStateKind::DoneWithoutText: icon = QStringLiteral(":/main/state-notext.svg"); break;
        case pagrim::RowStateKind::Failed: icon = QStringLiteral(":/main/state-failed.svg"); break;
        case pagrim::RowStateKind::Stopped: icon = QStringLiteral(":/main/state-stopped.svg"); break;
        }
        // An empty icon is set on purpose: it takes away the one an earlier run left in the row.
        item->setIcon(1, icon.isEmpty() ? QIcon() : QIcon(icon));
    }
    // A run keeps the event loop waiting: paint the row now so the state shows as it is reached.
    m_list->viewport()->repaint(m_list->visualItemRect(item));
}

std::string CConverterDlg::ListCellToolTip(int row, int column)
{
    const QTreeWidgetItem* item = m_list->topLevelItem(row);
    return item ? FromQt(item->toolTip(column)) : std::string();
}

// A tooltip set on column 1 also holds off the "Cannot be read" text, which ShowThumbnail writes
// only where the state and its tooltip are both empty.
void CConverterDlg::ListSetCellToolTip(int row, int column, const std::string& text)
{
    if (QTreeWidgetItem* item = m_list->topLevelItem(row))
        item->setToolTip(column, ToQt(text));
}

void CConverterDlg::ListSelectRow(int row, bool select)
{
    if (QTreeWidgetItem* item = m_list->topLevelItem(row))
        item->setSelected(select);
}

void CConverterDlg::ListScrollTo(int row)
{
    if (QTreeWidgetItem* item = m_list->topLevelItem(row))
        m_list->scrollToItem(item, QAbstractItemView::EnsureVisible);
}

// Stores the turn and redraws the row's thumbnail from the picture the loader already has, so
// turning needs no new decoding of the file.
void CConverterDlg::ListShowTurn(int row, int quarterTurns)
{
    QTreeWidgetItem* item = m_list->topLevelItem(row);
    if (!item)
        return;
    item->setData(0, CDropListCtrl::kTurnsRole, quarterTurns);
    ShowThumbnail(item);
}

void CConverterDlg::ListDeleteRow(int row)
{
    // takeTopLevelItem hands the item over to the caller, who must delete it. For a row outside
    // the list it gives null, which delete accepts.
    delete m_list->takeTopLevelItem(row);
    ScheduleListSummary();
}

void CConverterDlg::ListDeleteAll()
{
    m_list->clear();
    ScheduleListSummary();
}

// Each box opened by the logic goes through here. Override cursors form a stack: the arrow is laid
// over the wait cursor and taken off again, so the wait cursor returns after the box. The state is
// remembered in waiting, so exactly what was pushed is popped.
int CConverterDlg::RunMessageBox(QMessageBox& box)
{
    // Over a box the arrow shows, also while a run holds the wait cursor.
    const bool waiting = QApplication::overrideCursor() != nullptr;
    if (waiting)
        QApplication::setOverrideCursor(Qt::ArrowCursor);
    // A hook gets the finished box, and its return value stands for the button that was pressed.
    const int result = m_messageBoxHook ? m_messageBoxHook(box) : box.exec();
    if (waiting)
        QApplication::restoreOverrideCursor();
    return result;
}

void CConverterDlg::ShowNote(const std::string& text) { m_list->ShowNote(ToQt(text)); }

void CConverterDlg::ShowMessage(const std::string& text)
{
    QMessageBox box(QMessageBox::Warning, QString::fromLatin1(kCaption), ToQt(text), QMessageBox::Ok, this);
    RunMessageBox(box);
}

void CConverterDlg::ShowError(const std::string& text)
{
    QMessageBox box(QMessageBox::Critical, QString::fromLatin1(kCaption), ToQt(text), QMessageBox::Ok, this);
    RunMessageBox(box);
}

bool CConverterDlg::AskYesNo(const std::string& text, bool noIsDefault)
{
    QMessageBox box(QMessageBox::Question, QString::fromLatin1(kCaption), ToQt(text),
                    QMessageBox::Yes | QMessageBox::No, this);
    box.setDefaultButton(noIsDefault ? QMessageBox::No : QMessageBox::Yes);
    // Anything but Yes counts as no, and that includes closing the box with Escape.
    return RunMessageBox(box) == QMessageBox::Yes;
}

// Returns the index of the pressed button in the given order, or -1 when none of them was pressed.
// With three buttons, Escape gives 2, because the last one is made the escape button. A default
// index outside the list leaves the choice of the default to Qt.
int CConverterDlg::AskChoice(const std::string& text, const std::vector<std::string>& buttons, int defaultButton)
{
    QMessageBox box(QMessageBox::Information, QString::fromLatin1(kCaption), ToQt(text), QMessageBox::NoButton, this);
    box.setTextInteractionFlags(Qt::TextSelectableByMouse); // the path can be copied
    std::vector<QPushButton*> made;
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        // The last one only closes the box, as Escape does.
        const bool last = i + 1 == buttons.size();
        made.push_back(box.addButton(ToQt(buttons[i]), last ? QMessageBox::RejectRole : QMessageBox::AcceptRole));
    }
    if (defaultButton >= 0 && defaultButton < static_cast<int>(made.size()))
        box.setDefaultButton(made[static_cast<std::size_t>(defaultButton)]);
    if (!made.empty())
        box.setEscapeButton(made.back());
    RunMessageBox(box);
    // The button is looked up by its pointer, since the platform may arrange the buttons by role
    // and the return value of a box with added buttons does not tell their position.
    const auto it = std::find(made.begin(), made.end(), box.clickedButton());
    return it == made.end() ? -1 : static_cast<int>(it - made.begin());
}

// An empty list is the sign for a cancelled dialog, which the three callers below pass on as
// false. A hook's list is taken as it is, without showing the dialog.
QStringList CConverterDlg::RunFileDialog(QFileDialog& dialog)
{
    if (m_fileDialogHook)
        return m_fileDialogHook(dialog);
    if (dialog.exec() != QDialog::Accepted)
        return {};
    return dialog.selectedFiles();
}

// On cancel it returns false and leaves paths untouched; otherwise the old contents are replaced
// by the chosen files. An empty initial path leaves the starting folder to the dialog.
bool CConverterDlg::AskOpenFiles(const pagrim::FileDialogRequest& request, std::vector<std::string>& paths)
{
    QFileDialog dialog(this, ToQt(request.title));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setOption(QFileDialog::HideNameFilterDetails);
    dialog.setOption(QFileDialog::DontResolveSymlinks); // a link is added as itself
    dialog.setNameFilters(NameFilters(request.filters));
    dialog.setDefaultSuffix(ToQt(request.defaultSuffix));
    if (!request.initialPath.empty())
        dialog.setDirectory(ToQt(request.initialPath));
    const QStringList chosen = RunFileDialog(dialog);
    if (chosen.isEmpty())
        return false;
    paths.clear();
    for (const QString& p : chosen)
        paths.push_back(FromQt(p));
    return true;
}

bool CConverterDlg::AskSaveFile(const pagrim::FileDialogRequest& request, std::string& path)
{
    QFileDialog dialog(this, ToQt(request.title));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::HideNameFilterDetails);
    dialog.setNameFilters(NameFilters(request.filters));
    dialog.setDefaultSuffix(ToQt(request.defaultSuffix)); // asks before overwriting by default
    if (!request.initialPath.empty()) {
        // An absolute suggestion is split: "/data/out.pdf" opens the folder "/data" with "out.pdf"
        // filled in. A bare "out.pdf" fills in only the name, because resolving it would open the
        // program's current folder.
        const QFileInfo suggested(ToQt(request.initialPath));
        if (suggested.isAbsolute())
            dialog.setDirectory(suggested.absolutePath());
        dialog.selectFile(suggested.fileName());
    }
    const QStringList chosen = RunFileDialog(dialog);
    if (chosen.isEmpty())
        return false;
    path = FromQt(chosen.front());
    return true;
}

// Chooses one existing folder; the mode allows no more, so the first entry is the whole answer. As
// with the other two dialogs, path is written only when something was chosen.
bool CConverterDlg::AskFolder(const pagrim::FileDialogRequest& request, std::string& path)
{
    QFileDialog dialog(this, ToQt(request.title));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    if (!request.initialPath.empty())
        dialog.setDirectory(ToQt(request.initialPath));
    const QStringList chosen = RunFileDialog(dialog);
    if (chosen.isEmpty())
        return false;
    path = FromQt(chosen.front());
    return true;
}

// Built with fromLocalFile, so that characters such as "#" or "%" in a file name stay part of the
// path and are not read as parts of a URL.
bool CConverterDlg::OpenPath(const std::string& path)
{
    // False when the desktop has no launcher (xdg-open) to hand the file to.
    return QDesktopServices::openUrl(QUrl::fromLocalFile(ToQt(path)));
}

// Pushes onto Qt's stack of override cursors, so each call needs one EndWaitCursor, also when the
// work in between fails; a missing one would leave the wait cursor on for the whole program.
void CConverterDlg::BeginWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }

void CConverterDlg::EndWaitCursor() { QApplication::restoreOverrideCursor(); }
