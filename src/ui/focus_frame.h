// A visible focus frame around a control whose style draws none (the info pane, the grid).
#pragma once

#include <QWidget>

namespace pb::ui {

// Lies over its target as a sibling, transparent to the mouse, and draws a frame in the
// palette's highlight colour while the target has the focus. Owned by the target's parent.
class FocusFrame : public QWidget {
  public:
    explicit FocusFrame(QWidget* target);

    static constexpr int kThickness = 2;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    void Follow();

    QWidget* target_;
};

}  // namespace pb::ui
