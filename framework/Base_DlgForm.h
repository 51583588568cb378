// SPDX-License-Identifier: MIT
#pragma once
// The module's base dialog: a header line with a description, a footer with OK and Cancel,
// keyboard order by position, the host skin, and generic operations on lists of controls
// (read-only, required check, loading from and comparing with a recordset row).
//
// Deriving a dialog:
//   - The dialog's own .ui is a QDialog form holding only its own controls, at their positions
//     in the dialog's client area (the header is 25 pixels high at the top, the footer 41 at the
//     bottom), and its client size. The derived class applies it to itself, on top of the base's
//     header and footer, and then runs its creation handler:
//
//       TFrmX::TFrmX(QWidget *parent) : TBaseDialogForm(parent)
//       {
//           ui.setupUi(this);            // Ui::TFrmX from resources/TFrmX.ui
//           FormCreate();                // its own, which calls TBaseDialogForm::FormCreate() first
//       }
//       void TFrmX::FormShow() { TBaseDialogForm::FormShow(); Bevel2->show(); }
//
//     The header and footer are kept to the top and bottom edges by the base's layout; the
//     derived controls are direct children of the dialog (not in that layout), so SortTabOrder
//     numbers them by position and CaptionLabel finds their labels beside them.
//   - Controls that belong in the footer (a radio panel) are moved there after setupUi with
//     setParent(PanelFoot) and a position. BBtnOK and BBtnCancel keep their distance to the
//     footer's right edge when the dialog is wider (anchored top and right).
//   - BBtnOK has no result of its own: connect its clicked() and accept() when the work is done.
//     BBtnCancel rejects (Escape too).
//   - FormCreate runs once, called by the derived constructor (the base runs its own part at the
//     first showing when no one did); FormShow runs at every showing (virtual, from showEvent).
//
// Control kinds of the generic operations: the host's TqzComboBoxValue, TqzCustomComboBox (the
// account-set selector), the module's TqzComboBoxValueEn, TCurrencyEdit, other edits
// (QLineEdit and TQzEdit, QTextEdit, QPlainTextEdit), TDateTimePicker, TqzfDateTimePicker and
// TqzfMonthCalendar. Labels (QLabel), images (TImage), bevels (TBevel) and speed buttons
// (QToolButton) are the graphic controls: no focus, not walked, not loaded.
//
// Properties by name: "ReadOnly" (our controls), else Qt's "readOnly". "Color" is the input
// background: our controls' Color property, else the palette's Base of Qt's edits, spin boxes
// and combo boxes; other widgets (panels, check boxes) have none. The font colour (the mark) is
// the palette's text colours (Text, WindowText, ButtonText) of a widget with a "Font" (or
// Qt's "font") property.
#include "Recordset.h"

#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QList>
#include <QStringList>

class QPushButton;
namespace Ui {
class TBaseDialogForm;
}

// An image of a form: a QLabel holding a picture.
class TImage : public QLabel {
    Q_OBJECT
    Q_PROPERTY(bool Stretch READ Stretch WRITE SetStretch)
    Q_PROPERTY(bool Transparent READ Transparent WRITE SetTransparent)
public:
    explicit TImage(QWidget *parent = nullptr);
    bool HasPicture() const;
    void SetPicture(const QPixmap &picture) { setPixmap(picture); }
    bool Stretch() const { return hasScaledContents(); }
    void SetStretch(bool on) { setScaledContents(on); }
    bool Transparent() const { return !autoFillBackground(); }
    void SetTransparent(bool on) { setAutoFillBackground(!on); }
};

// A bevel line.
class TBevel : public QFrame {
    Q_OBJECT
public:
    explicit TBevel(QWidget *parent = nullptr);
};

class TBaseDialogForm : public QDialog {
    Q_OBJECT
public:
    explicit TBaseDialogForm(QWidget *parent = nullptr);
    ~TBaseDialogForm() override;

    // Components of the form.
    QFrame *PanelHead;
    QLabel *LabelDesc;
    QLabel *lblSubTitleBottomLine;
    QLabel *LabelTitle;
    TImage *ImageTool;
    TImage *imgbg;
    TBevel *Bevel1;
    TBevel *Bevel2;
    QFrame *PanelFoot;
    QPushButton *BBtnOK;
    QPushButton *BBtnCancel;

    // Header icon, tab order, skin. Derived dialogs call it first from their own.
    virtual void FormCreate();
    // Tidies the header (hides the title, the icon and the bevels). Runs at every showing.
    virtual void FormShow();
    // Keyboard filter: Enter moves to the next control (not in a multi-line edit), the
    // characters " & ' < > are refused in plain edits. Clears Key to swallow it. Active only
    // after RouteKeyPresses().
    void FormKeyPress(QObject *Sender, QChar &Key);
    // Sends the key presses of the dialog's controls (those existing now) to FormKeyPress.
    void RouteKeyPresses();

    // Numbers the dialog's direct children by position (top, then left).
    void SortTabOrder();

    void SetControlReadOnly(QWidget *Control, bool ReadOnly);
    void SetControlsReadOnly(const QList<QObject *> &Controls, bool ReadOnly);
    void SetAllReadOnly();
    // True when every examined control has a value; else reports the first empty one, gives it
    // the focus and answers false.
    bool CheckRequired(const QList<QObject *> &Controls);
    // Parallel lists; pairs beyond the shorter list are ignored. The recordset stands on the row.
    void LoadControls(const RecordsetPtr &Recordset, const QList<QObject *> &Controls, const QStringList &FieldNames);
    void MarkChangedControls(const RecordsetPtr &Recordset, const QList<QObject *> &Controls, const QStringList &FieldNames);
    // The label that captions a control (nearest one to its left on its line), or null.
    static QLabel *CaptionLabel(QWidget *Control);
    // Installed on date pickers that have no change handler of their own.
    void DatePickerChange(QObject *Sender);

    // Read-only background and the mark colour.
    static QColor ReadOnlyColor() { return QColor(240, 240, 240); }
    static QColor MarkColor() { return QColor(255, 0, 0); }
    // The "TabOrder" a control got from SortTabOrder (-1 when none).
    static int TabOrderOf(const QWidget *Control);
    // Labels, images, bevels and speed buttons are no windowed controls.
    static bool IsWindowedControl(const QObject *Control);

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void readOnlyWalk(QWidget *parent);
    QVariant fieldValue(const RecordsetPtr &rs, const QString &name);

    Ui::TBaseDialogForm *ui;
    bool m_created = false;
    int m_footWidth = -1;
};

// 0 when either is missing or both are the same; else the difference of tops, then of lefts.
int CompareControlPos(QWidget *A, QWidget *B);
