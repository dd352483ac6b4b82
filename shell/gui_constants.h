// Texts, sizes and the style sheet of the main window.
#pragma once

#include <QSize>
#include <QString>
#include <QStringList>

#include <array>

#include "operations/excel_handler.h"
#include "shell/core/modes.h"

namespace tabrova::gui {

using excel_handler::MODE_IMAGE_EXPORT;
using excel_handler::MODE_LINK_EXPORT;
using excel_handler::MODE_LINK_INSERT;
using excel_handler::MODE_LOCAL_INSERT;

inline const QString APP_TITLE = QStringLiteral("Tabrova工具");
inline const QString APP_VERSION =
    QString::fromUtf8(tabrova::APP_VERSION.data(), int(tabrova::APP_VERSION.size()));
inline constexpr QSize APP_MIN_SIZE{960, 640};
inline constexpr QSize APP_DEFAULT_SIZE{1100, 870};

// Labels by mode number: tabrova::MODE_LABELS (shared with the command line).
QString mode_label(int mode);

// By mode number.
inline const std::array<QString, 4> MODE_ICONS{
    QStringLiteral("\U0001F517"), QStringLiteral("\U0001F4E5"), QStringLiteral("\U0001F4E4"),
    QStringLiteral("\U0001F4C1")};
// Shown under the fields of each mode's form.
inline const std::array<QString, 4> MODE_DESCRIPTIONS{
    QStringLiteral("将 Excel 指定列中的图片链接(URL)下载并保存为本地图片文件\n"
                   "支持自定义命名列、导出格式 (PNG/JPG)"),
    QStringLiteral("下载 Excel 链接列中的图片，插入到指定列\n"
                   "自动调整单元格列宽和行高，可单独设置图片宽高"),
    QStringLiteral("导出 Excel 中嵌入的图片到本地\n"
                   "仅支持单列图片导出，多列图片可能导致命名混乱"),
    QStringLiteral("将本地图片按文件名序号自动匹配 Excel 序号列，插入到指定位置\n"
                   "支持自定义插入列和图片尺寸")};

// The window's style sheet (style.qss, in the shell's resources), applied to the whole window.
const QString& stylesheet();

// Text colour of a log tag; any unknown tag is shown like "info".
QString log_tag_color(const QString& tag);

}  // namespace tabrova::gui
