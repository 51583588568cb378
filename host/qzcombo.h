// SPDX-License-Identifier: MIT
#pragma once
// Combo base of the host: a QComboBox that stands for a code (CodeText) and can be read-only
// without being disabled.
//
// OnChange (a Qt signal) fires whenever the selected entry changes, by the user or by code.
#include <QColor>
#include <QComboBox>
#include <QFont>

class TqzCustomComboBox : public QComboBox {
    Q_OBJECT
    Q_PROPERTY(bool ReadOnly READ ReadOnly WRITE SetReadOnly)
    Q_PROPERTY(QColor Color READ Color WRITE SetColor)
    Q_PROPERTY(QFont Font READ Font WRITE SetFont)
    Q_PROPERTY(QString CodeText READ CodeText WRITE SetCodeText)
public:
    explicit TqzCustomComboBox(QWidget *parent = nullptr);

    // The code of the current entry (its item data as text); "" when nothing is selected.
    virtual QString CodeText() const;
    // Selects the first entry with that code; an unknown code selects nothing.
    virtual void SetCodeText(const QString &code);

    bool ReadOnly() const { return m_readOnly; }
    virtual void SetReadOnly(bool readOnly);
    QColor Color() const;
    void SetColor(const QColor &color);
    QFont Font() const { return font(); }
    void SetFont(const QFont &f) { setFont(f); }

    void showPopup() override;

Q_SIGNALS:
    void OnChange();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    // Read-only: a plain field in the Color, without the drop-down button's look.
    void paintEvent(QPaintEvent *event) override;
    // The current entry changed (by the user or by code): fires OnChange.
    virtual void IndexChanged() { Q_EMIT OnChange(); }
    // Line edits created later (setEditable) get the filter when ReadOnly is set.
    void installFilters();

private:
    bool m_readOnly = false;
};

// The input rule of a read-only combo box, shared by the host's and the module's combos: true
// when the event (sent to the combo, its line edit or its list) must be dropped. Mouse presses
// on the combo and the wheel never open or change it; keys that would type, change the
// selection or open the list are dropped; Tab, Enter, Escape, copying, moving the caret and
// Alt+F4 pass.
bool qzReadOnlyComboBlocks(QComboBox *combo, QObject *watched, QEvent *event);
