// Widgets that are never laid out lower than their contents ask for, and the window's first place
// on a screen. When the window is lower than its content, the scroll area around the content
// scrolls; nothing inside it is squeezed.
//
// Why they are needed: a style sheet's min-height sets a widget's minimum height outright, and a
// layout then takes that number instead of what the contents need; so does setMinimumHeight. A
// group box of the style sheet (min-height 40px) could be squeezed to 80 pixels whatever it held,
// and the splitter (minimum 610) below what its panes need.
#pragma once

#include <QGroupBox>
#include <QMargins>
#include <QRect>
#include <QSize>
#include <QSplitter>
#include <QTextEdit>

#include <optional>

namespace tabrova::gui {

// A group box at least `floor` pixels high and never lower than its contents ask for, with the
// fonts, style sheet and scaling at hand: their size hints, or, for a group whose contents may
// give way (`Give::to_minimum`), their least sizes.
class FittingGroup : public QGroupBox {
public:
    enum class Give { none, to_minimum };
    explicit FittingGroup(const QString& title, int floor = 0, QWidget* parent = nullptr, Give give = Give::none);

protected:
    bool event(QEvent* event) override;

private:
    int floor_;
    Give give_;
};

// The log's text box: at least `floor` pixels high and never lower than two of its lines; it
// asks for `first` pixels (its height until the user drags it taller).
class LogView : public QTextEdit {
public:
    LogView(int floor, int first, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    bool event(QEvent* event) override;

private:
    int floor_;
    int first_;
};

// A splitter at least `floor` pixels high and never lower than its panes' minimum heights.
class FittingSplitter : public QSplitter {
public:
    FittingSplitter(Qt::Orientation orientation, int floor, QWidget* parent = nullptr);

protected:
    bool event(QEvent* event) override;

private:
    int floor_;
};

// Where a window goes when first shown, and its least size there. A window larger than its
// screen cannot be used, so both sizes are bounded by the room that the screen's available area
// (without task bars) leaves for the window inside its frame.
struct Placement {
    QPoint frame_position;  // the outer top-left corner, as QWidget::move takes it
    QSize size;             // of the window inside its frame, as QWidget::resize takes it
    QSize minimum;
};

// `wanted`: the size asked for (the default, or the remembered one); `position`: the remembered
// outer top-left corner, if any. A remembered place that lies wholly inside the area is kept, one
// that does not is moved the least distance that brings it in; without one the window is centred.
Placement place_window(const QSize& wanted, const std::optional<QPoint>& position, const QSize& minimum,
                       const QMargins& frame, const QRect& available);

}  // namespace tabrova::gui
