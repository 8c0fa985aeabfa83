// The focus frame over a control.
#include "focus_frame.h"

#include <QEvent>
#include <QPainter>

namespace pb::ui {

// Keeps a highlight rectangle over one sibling control: the event filter watches the target, and
// each focus, move, resize, show or hide event makes Follow copy its geometry and visibility
// again. Painting only reads the palette.
FocusFrame::FocusFrame(QWidget* target) : QWidget(target->parentWidget()), target_(target) {
    setObjectName(target->objectName() + QStringLiteral("Focus"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    target_->installEventFilter(this);
    Follow();
}

bool FocusFrame::eventFilter(QObject* watched, QEvent* event) {
    if (watched == target_) {
        switch (event->type()) {
            case QEvent::FocusIn:
            case QEvent::FocusOut:
            case QEvent::Move:
            case QEvent::Resize:
            case QEvent::Show:
            case QEvent::Hide:
                Follow();
                break;
            default:
                break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void FocusFrame::Follow() {
    setGeometry(target_->geometry());
    const bool shown = target_->isVisible() && target_->hasFocus();
    setVisible(shown);
    if (shown) raise();
}

void FocusFrame::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QPen pen(palette().color(QPalette::Active, QPalette::Highlight));
    pen.setWidth(kThickness);
    pen.setJoinStyle(Qt::MiterJoin);
    painter.setPen(pen);
    // The pen straddles the path, so insetting by half its width keeps the stroke inside the
    // widget: at 100 x 50 and thickness 2 the path is 98 x 48 from (1, 1), and the stroke reaches
    // the edges.
    painter.drawRect(
        rect().adjusted(kThickness / 2, kThickness / 2, -kThickness / 2, -kThickness / 2));
}

}  // namespace pb::ui
