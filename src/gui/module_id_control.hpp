#pragma once

#include <QAbstractSpinBox>
#include <QString>
#include <QWidget>

class QPushButton;

namespace talo {

// A spin box whose arrows step the module ID by one between 1 and 127 while its text stays
// free: whatever the user types stays there until the form is read.
class ModuleIdSpinBox : public QAbstractSpinBox {
    Q_OBJECT

public:
    explicit ModuleIdSpinBox(QWidget* parent = nullptr);

    void set_text(const QString& text);
    void stepBy(int steps) override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    StepEnabled stepEnabled() const override;
};

// "-", the module-ID spin box and "+", left to right.
class ModuleIdControl : public QWidget {
    Q_OBJECT

public:
    explicit ModuleIdControl(QWidget* parent = nullptr);

    QString text() const;
    void set_text(const QString& text);

    ModuleIdSpinBox* spin_box() const { return spin_box_; }
    QPushButton* minus_button() const { return minus_; }
    QPushButton* plus_button() const { return plus_; }

private:
    QPushButton* minus_;
    ModuleIdSpinBox* spin_box_;
    QPushButton* plus_;
};

}  // namespace talo
