// Texts, sizes and the style sheet of the main window.
#pragma once

#include <QSize>
#include <QString>
#include <QStringList>

#include "operations/common/log_event.h"
#include "core/modes.h"

namespace tabrova::gui {

inline const QString APP_TITLE = QStringLiteral("Tabrova工具");
inline const QString APP_VERSION =
    QString::fromUtf8(tabrova::APP_VERSION.data(), int(tabrova::APP_VERSION.size()));
inline constexpr QSize APP_MIN_SIZE{960, 640};
inline constexpr QSize APP_DEFAULT_SIZE{1100, 870};

// The label, tabrova-cli command, icon and description of a mode, from its row of tabrova::MODES.
QString mode_label(tabrova::Mode mode);
QString mode_command(tabrova::Mode mode);
QString mode_icon(tabrova::Mode mode);
QString mode_description(tabrova::Mode mode);

// The window's style sheet (style.qss, in the shell's resources), applied to the whole window.
const QString& stylesheet();

// The name of a log tag, as the log's slot takes it ("success").
QString log_tag_text(excel_handler::LogTag tag);
// Text colour of a log tag, by its name; any unknown name is shown like "info".
QString log_tag_color(const QString& tag);
// Whether a log tag is shown in bold, by its name.
bool log_tag_bold(const QString& tag);

}  // namespace tabrova::gui
