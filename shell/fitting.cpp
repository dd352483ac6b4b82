#include "shell/fitting.h"

#include <QEvent>
#include <QTextDocument>

#include <algorithm>

namespace tabrova::gui {

namespace {

// The events after which a widget's contents may ask for another height: its style sheet was
// applied (which also sets the style sheet's min-height anew), its font changed, or its layout
// was recalculated.
bool may_change_height(const QEvent* event) {
    switch (event->type()) {
        case QEvent::Polish:
        case QEvent::StyleChange:
        case QEvent::FontChange:
        case QEvent::LayoutRequest:
            return true;
        default:
            return false;
    }
}

void hold_height(QWidget* widget, int height) {
    if (widget->minimumHeight() != height) {
        widget->setMinimumHeight(height);  // unchanged values return early, so no event loops
    }
}

}  // namespace

FittingGroup::FittingGroup(const QString& title, int floor, QWidget* parent, Give give)
    : QGroupBox(title, parent), floor_(floor), give_(give) {
    hold_height(this, floor_);
}

bool FittingGroup::event(QEvent* event) {
    const bool done = QGroupBox::event(event);
    if (may_change_height(event) || event->type() == QEvent::Resize) {
        const QSize asked = give_ == Give::to_minimum ? QGroupBox::minimumSizeHint() : sizeHint();
        int height = asked.height();
        // Text that wraps (a form's description) may need more at the width the group has than
        // at the width of its size hint.
        if (give_ == Give::none && hasHeightForWidth() && width() > 0) height = std::max(height, heightForWidth(width()));
        hold_height(this, std::max(floor_, height));
    }
    return done;
}

LogView::LogView(int floor, int first, QWidget* parent) : QTextEdit(parent), floor_(floor), first_(first) {
    hold_height(this, floor_);
}

QSize LogView::sizeHint() const { return {QTextEdit::sizeHint().width(), std::max(first_, minimumHeight())}; }

bool LogView::event(QEvent* event) {
    const bool done = QTextEdit::event(event);
    // The frame and padding around the text are known once the box has been laid out.
    if (may_change_height(event) || event->type() == QEvent::Resize) {
        const int around = height() - viewport()->height();
        const int two_lines = 2 * fontMetrics().lineSpacing() + 2 * int(document()->documentMargin());
        hold_height(this, std::max(floor_, std::min(around + two_lines, maximumHeight())));
    }
    return done;
}

FittingSplitter::FittingSplitter(Qt::Orientation orientation, int floor, QWidget* parent)
    : QSplitter(orientation, parent), floor_(floor) {
    hold_height(this, floor_);
}

bool FittingSplitter::event(QEvent* event) {
    const bool done = QSplitter::event(event);
    if (may_change_height(event)) {
        hold_height(this, std::max(floor_, QSplitter::minimumSizeHint().height()));
    }
    return done;
}

Placement place_window(const QSize& wanted, const std::optional<QPoint>& position, const QSize& minimum,
                       const QMargins& frame, const QRect& available) {
    const QSize room(std::max(1, available.width() - frame.left() - frame.right()),
                     std::max(1, available.height() - frame.top() - frame.bottom()));
    Placement out;
    out.minimum = minimum.boundedTo(room);
    out.size = wanted.boundedTo(room).expandedTo(out.minimum);
    const QSize outer = out.size.grownBy(frame);
    if (!position) {
        out.frame_position = available.topLeft() + QPoint((available.width() - outer.width()) / 2,
                                                          (available.height() - outer.height()) / 2);
        return out;
    }
    // The outer rectangle fits, so moving it in from whichever edge it crosses brings it inside.
    const int x = std::clamp(position->x(), available.left(), available.left() + available.width() - outer.width());
    const int y = std::clamp(position->y(), available.top(), available.top() + available.height() - outer.height());
    out.frame_position = QPoint(x, y);
    return out;
}

}  // namespace tabrova::gui
