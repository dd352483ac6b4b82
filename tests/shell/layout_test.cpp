// The window fits whatever its height: in every mode, at every height from the smallest the window
// allows up to its default, and with each Chinese font of its own metrics installed here, no
// widget but the log is squeezed below its size hint, no two widgets overlap, every button lies
// whole inside the scrollable content, and the log shows at least two lines.
#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QComboBox>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QSplitterHandle>
#include <QTextDocument>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <set>
#include <tuple>

#include "gui_support.h"
#include "shell/fitting.h"
#include "shell/main_window.h"

using tabrova::gui::MainWindow;

namespace {

const bool kQtEnvironment = (guitest::install_qt_environment(), true);

// One family for each set of vertical metrics among the installed fonts that write Simplified
// Chinese (two families of the same metrics lay the window out alike). Empty: none installed, the
// window's own font list decides.
std::vector<QString> cjk_fonts_of_distinct_metrics() {
    std::vector<QString> out;
    std::set<std::tuple<int, int, int>> seen;
    QFontDatabase db;
    for (const QString& family : db.families(QFontDatabase::SimplifiedChinese)) {
        QFont font(family);
        font.setPixelSize(13);
        const QFontMetrics m(font);
        if (seen.insert({m.height(), m.ascent(), m.lineSpacing()}).second) out.push_back(family);
    }
    return out;
}

void settle() {
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
    }
}

bool inside_inner_part(const QWidget* w, const QWidget* content) {
    // The viewports, scroll bars and pop-ups of a list, a text box or a combo box are theirs.
    for (const QWidget* p = w->parentWidget(); p && p != content; p = p->parentWidget()) {
        if (qobject_cast<const QAbstractScrollArea*>(p) || qobject_cast<const QComboBox*>(p)) return true;
    }
    return false;
}

// The part of `w` that shows: its rectangle in `content`'s coordinates, cut by every parent's.
QRect shown_rect(const QWidget* w, const QWidget* content) {
    QRect shown(w->mapTo(content, QPoint(0, 0)), w->size());
    for (const QWidget* p = w->parentWidget(); p && p != content; p = p->parentWidget()) {
        shown &= QRect(p->mapTo(content, QPoint(0, 0)), p->size());
    }
    return shown & content->rect();
}

std::string describe(const QWidget* w) {
    QString text;
    if (const auto* b = qobject_cast<const QAbstractButton*>(w)) text = b->text();
    return std::string(w->metaObject()->className()) + " '" + w->objectName().toStdString() + "' " +
           text.toStdString();
}

// The faults of one part of the window laid out in `content`: a widget other than the log squeezed
// below its size hint, two widgets overlapping, a button not whole inside `content`.
void part_faults(QWidget* content, const QTextEdit* log, std::vector<std::string>& faults) {
    std::vector<QWidget*> shown;
    for (QWidget* w : content->findChildren<QWidget*>()) {
        // A splitter's handle is drawn one pixel wide but reaches over its neighbours, so that it
        // is easier to grab.
        if (w->isVisible() && !inside_inner_part(w, content) && !qobject_cast<QSplitterHandle*>(w)) {
            shown.push_back(w);
        }
    }
    for (QWidget* w : shown) {
        // The log may give way down to two lines (below).
        if (w->sizePolicy().verticalPolicy() == QSizePolicy::Ignored || w == log || w->isAncestorOf(log)) continue;
        int need = w->hasHeightForWidth() ? w->heightForWidth(w->width()) : w->sizeHint().height();
        need = std::min(need, w->maximumHeight());
        if (w->height() < need) {
            faults.push_back(describe(w) + " is " + std::to_string(w->height()) + " high, needs " +
                             std::to_string(need));
        }
    }
    for (std::size_t i = 0; i < shown.size(); ++i) {
        for (std::size_t j = i + 1; j < shown.size(); ++j) {
            QWidget* a = shown[i];
            QWidget* b = shown[j];
            if (a->isAncestorOf(b) || b->isAncestorOf(a)) continue;
            if (shown_rect(a, content).intersects(shown_rect(b, content))) {
                faults.push_back(describe(a) + " overlaps " + describe(b));
            }
        }
    }
    for (QWidget* w : shown) {
        if (!qobject_cast<QAbstractButton*>(w)) continue;
        const QRect whole(w->mapTo(content, QPoint(0, 0)), w->size());
        if (shown_rect(w, content) != whole) faults.push_back(describe(w) + " is cut off");
    }
}

// The lines the log shows whole.
int log_lines_shown(const QTextEdit* log) {
    return (log->viewport()->height() - 2 * int(log->document()->documentMargin())) / log->fontMetrics().lineSpacing();
}

// Every fault of the window's layout at its present size, one line each. The part above the log
// scrolls; the log's pane under the splitter is whole in the window.
std::vector<std::string> layout_faults(MainWindow& window) {
    std::vector<std::string> faults;
    auto* splitter = window.findChild<QSplitter*>(QStringLiteral("logSplitter"));
    if (!splitter || window.centralWidget() != splitter || splitter->count() != 2) {
        return {"the central widget is not the log's splitter"};
    }
    auto* scroll = qobject_cast<QScrollArea*>(splitter->widget(0));
    if (!scroll) return {"the part above the log is not a scroll area"};
    QWidget* content = scroll->widget();
    QWidget* pane = splitter->widget(1);
    auto* log = window.findChild<QTextEdit*>(QStringLiteral("logText"));
    if (!log || !pane->isAncestorOf(log)) return {"no log under the splitter"};

    part_faults(content, log, faults);
    part_faults(pane, log, faults);
    if (!QRect(QPoint(0, 0), window.size()).contains(QRect(pane->mapTo(&window, QPoint(0, 0)), pane->size()))) {
        faults.push_back("the log's pane is not whole in the window");
    }
    // Everything of the content can be scrolled into view.
    const int hidden_v = content->height() - scroll->viewport()->height();
    const int hidden_h = content->width() - scroll->viewport()->width();
    if (hidden_v > scroll->verticalScrollBar()->maximum() || hidden_h > scroll->horizontalScrollBar()->maximum()) {
        faults.push_back("part of the content cannot be scrolled into view");
    }
    const int two_lines = 2 * log->fontMetrics().lineSpacing() + 2 * int(log->document()->documentMargin());
    if (log->viewport()->height() < two_lines) {
        faults.push_back("the log shows " + std::to_string(log->viewport()->height()) + " pixels, two lines need " +
                         std::to_string(two_lines));
    }
    return faults;
}

std::string joined(const std::vector<std::string>& faults) {
    std::string all;
    for (const auto& f : faults) all += f + "\n  ";
    return all;
}

TEST(WindowLayoutTest, EveryModeFitsAtEveryHeightWithEachFont) {
    auto dialogs = std::make_shared<guitest::FakeDialogs>();
    MainWindow window(tabrova::Operations{}, dialogs);
    const QString base_sheet = window.styleSheet();
    window.show();
    ASSERT_TRUE(guitest::wait_until([&] { return window.isVisible(); }));

    std::vector<QString> fonts = cjk_fonts_of_distinct_metrics();
    if (fonts.empty()) fonts.push_back(QString());
    const QSize top = tabrova::gui::APP_DEFAULT_SIZE;
    for (const QString& font : fonts) {
        SCOPED_TRACE("font " + font.toStdString());
        window.setStyleSheet(font.isEmpty() ? base_sheet
                                            : base_sheet + QStringLiteral("QWidget { font-family: \"%1\"; }").arg(font));
        for (const tabrova::Mode mode : tabrova::ALL_MODES) {
            SCOPED_TRACE(guitest::mode_name(mode));
            guitest::choose_mode(window, mode);
            for (const int width : {window.minimumWidth(), top.width()}) {
                std::vector<int> heights;
                for (int h = window.minimumHeight(); h < top.height(); h += 10) heights.push_back(h);
                heights.push_back(top.height());
                for (const int height : heights) {
                    window.resize(width, height);
                    settle();
                    const auto faults = layout_faults(window);
                    EXPECT_TRUE(faults.empty()) << width << "x" << height << ":\n  " << joined(faults);
                    if (!faults.empty()) break;  // one report per mode, font and width
                }
            }
        }
    }
}

// At the size the window starts with, the forms of the modes with few fields show whole, with each
// font: nothing to scroll (the insertion forms, with their many fields, may scroll).
TEST(WindowLayoutTest, AtTheStartSizeTheShortFormsNeedNoScrolling) {
    auto dialogs = std::make_shared<guitest::FakeDialogs>();
    MainWindow window(tabrova::Operations{}, dialogs);
    const QString base_sheet = window.styleSheet();
    window.show();
    ASSERT_TRUE(guitest::wait_until([&] { return window.isVisible(); }));
    std::vector<QString> fonts = cjk_fonts_of_distinct_metrics();
    fonts.push_back(QString());  // the window's own font list
    auto* scroll = window.findChild<QScrollArea*>(QStringLiteral("scrollArea"));
    ASSERT_NE(scroll, nullptr);
    for (const QString& font : fonts) {
        SCOPED_TRACE("font " + font.toStdString());
        window.setStyleSheet(font.isEmpty() ? base_sheet
                                            : base_sheet + QStringLiteral("QWidget { font-family: \"%1\"; }").arg(font));
        for (const tabrova::Mode mode : {tabrova::Mode::link_export, tabrova::Mode::image_export, tabrova::Mode::tidy}) {
            SCOPED_TRACE(guitest::mode_name(mode));
            guitest::choose_mode(window, mode);
            window.resize(tabrova::gui::APP_DEFAULT_SIZE);
            settle();
            EXPECT_EQ(scroll->verticalScrollBar()->maximum(), 0);
        }
    }
}

// On the laptop screens the window is placed on (the sizes of WindowPlacementTest), in every mode:
// the window fits, the log's handle drags the log to eight lines or more, the window still fits
// and the Start button can be scrolled into view above it.
TEST(WindowLayoutTest, OnLaptopScreensTheLogDragsToEightLinesAndStartStaysReachable) {
    struct Screen {
        const char* name;
        QSize window;
    };
    const std::vector<Screen> screens{{"1366x768 at 100 %", {1100, 689}}, {"1920x1080 at 150 %", {1100, 654}}};
    for (const Screen& screen : screens) {
        SCOPED_TRACE(screen.name);
        for (const tabrova::Mode mode : tabrova::ALL_MODES) {
            SCOPED_TRACE(guitest::mode_name(mode));
            MainWindow window(tabrova::Operations{}, std::make_shared<guitest::FakeDialogs>());
            window.show();
            ASSERT_TRUE(guitest::wait_until([&] { return window.isVisible(); }));
            guitest::choose_mode(window, mode);
            window.setMinimumSize(tabrova::gui::APP_MIN_SIZE.boundedTo(screen.window));
            window.resize(screen.window);
            settle();
            EXPECT_TRUE(layout_faults(window).empty()) << joined(layout_faults(window));

            auto* log = window.findChild<QTextEdit*>(QStringLiteral("logText"));
            auto* splitter = window.findChild<QSplitter*>(QStringLiteral("logSplitter"));
            ASSERT_TRUE(log && splitter);
            const int eight = 8 * log->fontMetrics().lineSpacing() + 2 * int(log->document()->documentMargin());
            guitest::drag_splitter_handle(*splitter, 1, -(eight - log->viewport()->height() + 4));
            settle();
            EXPECT_GE(log_lines_shown(log), 8);
            EXPECT_TRUE(layout_faults(window).empty()) << joined(layout_faults(window));

            auto* scroll = window.findChild<QScrollArea*>(QStringLiteral("scrollArea"));
            auto* start = window.findChild<QWidget*>(QStringLiteral("startBtn"));
            scroll->ensureWidgetVisible(start);
            settle();
            const QRect in_view(start->mapTo(scroll->viewport(), QPoint(0, 0)), start->size());
            EXPECT_TRUE(scroll->viewport()->rect().contains(in_view));
        }
    }
}

// Where the window goes when first shown, and its least size there. The frame is that of a
// Windows 10 window (8 pixels at the sides and bottom, a title bar of 31).
TEST(WindowPlacementTest, TheWindowFitsTheAvailableAreaOfItsScreen) {
    const QMargins frame(8, 31, 8, 8);
    const QSize def = tabrova::gui::APP_DEFAULT_SIZE;
    const QSize min = tabrova::gui::APP_MIN_SIZE;
    struct Case {
        const char* screen;
        QRect available;
        std::optional<QPoint> remembered;
        QSize wanted;
        QPoint frame_position;
        QSize size;
        QSize minimum;
    };
    const std::vector<Case> cases{
        // A task bar of 40 pixels at the bottom.
        {"1920x1080 at 100 %", {0, 0, 1920, 1040}, {}, def, {402, 65}, def, min},
        {"1366x768 at 100 %", {0, 0, 1366, 728}, {}, def, {125, 0}, {1100, 689}, min},
        {"1920x1080 at 150 %: 1280x720", {0, 0, 1280, 693}, {}, def, {82, 0}, {1100, 654}, min},
        {"1366x768 at 125 %: 1093x614", {0, 0, 1093, 582}, {}, def, {0, 0}, {1077, 543}, {960, 543}},
        {"a second screen to the left", {-1280, 0, 1280, 984}, {}, def, {-1198, 37}, def, min},
        // A remembered place: kept where it lies inside, moved in where it does not.
        {"kept", {0, 0, 1920, 1040}, QPoint(100, 50), {1000, 700}, {100, 50}, {1000, 700}, min},
        {"off the right edge", {0, 0, 1920, 1040}, QPoint(1500, 50), {1000, 700}, {904, 50}, {1000, 700}, min},
        {"on a screen gone", {0, 0, 1366, 728}, QPoint(-2000, -300), def, {0, 0}, {1100, 689}, min},
        {"smaller than the least size", {0, 0, 1920, 1040}, QPoint(10, 10), {500, 400}, {10, 10}, min, min},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.screen);
        const auto p = tabrova::gui::place_window(c.wanted, c.remembered, min, frame, c.available);
        EXPECT_EQ(p.frame_position, c.frame_position);
        EXPECT_EQ(p.size, c.size);
        EXPECT_EQ(p.minimum, c.minimum);
        EXPECT_TRUE(c.available.contains(QRect(p.frame_position, p.size.grownBy(frame))));
    }
}

// The test screen (800x600) is smaller than the window's default size: the first show fits the
// window, frame and all, and its least size to the screen's available area.
TEST(WindowPlacementTest, TheFirstShowFitsTheWindowToItsScreen) {
    MainWindow window(tabrova::Operations{}, std::make_shared<guitest::FakeDialogs>());
    const QRect available = window.screen()->availableGeometry();
    ASSERT_LT(available.height(), tabrova::gui::APP_DEFAULT_SIZE.height());
    window.show();
    ASSERT_TRUE(guitest::wait_until([&] { return window.isVisible(); }));
    EXPECT_TRUE(available.contains(window.frameGeometry()));
    // The room inside the frame that the platform puts around the window.
    const QSize room = available.size() - (window.frameGeometry().size() - window.size());
    EXPECT_EQ(window.size(), tabrova::gui::APP_DEFAULT_SIZE.boundedTo(room));
    EXPECT_EQ(window.minimumSize(), tabrova::gui::APP_MIN_SIZE.boundedTo(room));
}

}  // namespace
