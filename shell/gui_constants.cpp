#include "shell/gui_constants.h"

namespace tabrova::gui {

const QString STYLESHEET = QStringLiteral(R"(
QMainWindow {
    background-color: #f5f7fa;
}
QWidget {
    font-family: "Microsoft YaHei", "Microsoft YaHei UI", "SimSun", "PingFang SC", "WenQuanYi Micro Hei",
                 "Noto Sans CJK SC", sans-serif;
    font-size: 13px;
    color: #2c3e50;
}
QGroupBox {
    font-weight: bold;
    font-size: 13px;
    border: 1px solid #dce1e8;
    border-radius: 8px;
    margin-top: 12px;
    padding: 16px 12px 10px 12px;
    background-color: #ffffff;
    min-height: 40px;
}
QGroupBox::title {
    subcontrol-origin: margin;
    subcontrol-position: top left;
    left: 14px;
    padding: 0 8px;
    color: #34495e;
}
QPushButton {
    border: none;
    border-radius: 6px;
    padding: 8px 18px;
    font-size: 13px;
    font-weight: 500;
    background-color: #e8ecf1;
    color: #2c3e50;
}
QPushButton:hover {
    background-color: #d5dbe3;
}
QPushButton:pressed {
    background-color: #c4cbd6;
}
QPushButton:disabled {
    background-color: #eef0f3;
    color: #a0a8b4;
}
QPushButton#startBtn {
    background-color: #3498db;
    color: #ffffff;
    font-size: 15px;
    font-weight: bold;
    padding: 12px 24px;
    border-radius: 8px;
}
QPushButton#startBtn:hover {
    background-color: #2980b9;
}
QPushButton#startBtn:pressed {
    background-color: #2471a3;
}
QPushButton#startBtn:disabled {
    background-color: #aed6f1;
    color: #f0f3f5;
}
QPushButton#addBtn {
    background-color: #27ae60;
    color: #ffffff;
}
QPushButton#addBtn:hover {
    background-color: #219a52;
}
QPushButton#removeBtn {
    background-color: #e67e22;
    color: #ffffff;
}
QPushButton#removeBtn:hover {
    background-color: #cf6d17;
}
QPushButton#clearBtn {
    background-color: #e74c3c;
    color: #ffffff;
}
QPushButton#clearBtn:hover {
    background-color: #c0392b;
}
QRadioButton {
    spacing: 6px;
    font-size: 13px;
    padding: 4px 8px;
    border-radius: 4px;
}
QRadioButton::indicator {
    width: 16px;
    height: 16px;
    border-radius: 9px;
    border: 2px solid #bdc3c7;
    background-color: #ffffff;
}
QRadioButton::indicator:checked {
    border-color: #3498db;
    background-color: #3498db;
}
QLineEdit, QComboBox {
    border: 1px solid #dce1e8;
    border-radius: 6px;
    padding: 7px 10px;
    background-color: #ffffff;
    selection-background-color: #3498db;
    selection-color: #ffffff;
}
QLineEdit:focus, QComboBox:focus {
    border-color: #3498db;
}
QComboBox::drop-down {
    border: none;
    width: 24px;
}
QComboBox::down-arrow {
    width: 10px;
    height: 10px;
}
QListView {
    border: 1px solid #dce1e8;
    border-radius: 6px;
    background-color: #ffffff;
    padding: 4px;
    outline: none;
}
QListView::item {
    padding: 6px 8px;
    border-radius: 4px;
    margin: 1px 0;
}
QListView::item:selected {
    background-color: #3498db;
    color: #ffffff;
}
QListView::item:hover {
    background-color: #ebf5fb;
}
QTextEdit#logText {
    border: 1px solid #dce1e8;
    border-radius: 6px;
    background-color: #fafbfc;
    padding: 6px;
    font-family: "Consolas", "Source Code Pro", monospace;
    font-size: 12px;
}
QLabel#titleLabel {
    font-size: 20px;
    font-weight: bold;
    color: #2c3e50;
}
QLabel#versionLabel {
    font-size: 11px;
    color: #95a5a6;
}
QLabel#hintLabel {
    font-size: 11px;
    color: #95a5a6;
}
QLabel#descLabel {
    font-size: 12px;
    color: #7f8c8d;
    padding: 8px;
    background-color: #f0f4f8;
    border-radius: 6px;
    border-left: 3px solid #3498db;
    min-height: 50px;
}
QLabel#countLabel {
    font-size: 11px;
    color: #7f8c8d;
    padding: 2px 0;
}
QScrollBar:vertical {
    background: transparent;
    width: 8px;
    margin: 0;
}
QScrollBar::handle:vertical {
    background: #c4cbd6;
    border-radius: 4px;
    min-height: 30px;
}
QScrollBar::handle:vertical:hover {
    background: #a8b2bf;
}
QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical {
    height: 0;
}
QScrollBar:horizontal {
    background: transparent;
    height: 8px;
    margin: 0;
}
QScrollBar::handle:horizontal {
    background: #c4cbd6;
    border-radius: 4px;
    min-width: 30px;
}
QScrollBar::handle:horizontal:hover {
    background: #a8b2bf;
}
QScrollBar::add-line:horizontal, QScrollBar::sub-line:horizontal {
    width: 0;
}
)");

namespace {

QString text(std::string_view s) { return QString::fromUtf8(s.data(), int(s.size())); }

}  // namespace

QString mode_label(tabrova::Mode mode) { return text(tabrova::mode_spec(mode).label); }
QString mode_icon(tabrova::Mode mode) { return text(tabrova::mode_spec(mode).icon); }
QString mode_description(tabrova::Mode mode) { return text(tabrova::mode_spec(mode).description); }

QString log_tag_color(const QString& tag) {
    if (tag == QLatin1String("success")) return QStringLiteral("#2e7d32");
    if (tag == QLatin1String("fail")) return QStringLiteral("#c62828");
    if (tag == QLatin1String("warn")) return QStringLiteral("#e65100");
    if (tag == QLatin1String("complete")) return QStringLiteral("#6a1b9a");
    return QStringLiteral("#1565c0");  // "info" and anything unknown
}

}  // namespace tabrova::gui
