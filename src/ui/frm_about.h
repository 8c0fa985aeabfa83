// The About box: title, version and "Да"; created once, shown modally on request.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QPushButton>

namespace pb::ui {

class TFrmAbout : public QDialog {
    Q_OBJECT
  public:
    explicit TFrmAbout(QWidget* parent = nullptr);
    ~TFrmAbout() override;

    QPushButton* BtnOk;
    QLabel* Label4;
    QLabel* Label5;

    void BtnOkClick();
};

// The one About box, set while it exists.
extern TFrmAbout* FrmAbout;

}  // namespace pb::ui
