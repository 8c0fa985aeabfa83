// The About box with its stored geometry: 274 x 137 client pixels at its stored place.
#include "frm_about.h"

#include <QFont>

#include "qt_helpers.h"

namespace pb::ui {

TFrmAbout* FrmAbout = nullptr;

TFrmAbout::TFrmAbout(QWidget* parent) : QDialog(parent) {
    FrmAbout = this;
    setObjectName(QStringLiteral("FrmAbout"));
    setWindowTitle(QStringLiteral("О программе"));
    // A dialog frame: fixed size, no minimise or maximise button.
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    setFont(PixelFont(11));
    setFixedSize(274, 137);
    move(554, 322);

    Label4 = new QLabel(QStringLiteral("Испытание архиваторов"), this);
    Label4->setObjectName(QStringLiteral("Label4"));
    Label4->setFont(PixelFont(13));
    Label4->setGeometry(32, 8, 203, 16);
    Label5 = new QLabel(QStringLiteral("Версия 0.99"), this);
    Label5->setObjectName(QStringLiteral("Label5"));
    Label5->setFont(PixelFont(13));
    Label5->setGeometry(32, 32, 74, 16);
    BtnOk = new QPushButton(QStringLiteral("Да"), this);
    BtnOk->setObjectName(QStringLiteral("BtnOk"));
    BtnOk->setGeometry(96, 104, 75, 25);
    connect(BtnOk, &QPushButton::clicked, this, [this] { BtnOkClick(); });
    BtnOk->setFocus();
}

TFrmAbout::~TFrmAbout() {
    if (FrmAbout == this) FrmAbout = nullptr;
}

void TFrmAbout::BtnOkClick() {
    close();
}

}  // namespace pb::ui
