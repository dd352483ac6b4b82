/*
 * Supplies the window's style sheet, the texts of the modes and the colours of log lines. The
 * sheet is read from the compiled-in resources at the first call and kept from then on; a mode's
 * texts are converted from the mode table at each call.
 */
#include "shell/gui_constants.h"

#include <QFile>

// Registers the resources of the shell library (a static library: nothing else would pull them in).
static void init_shell_resources() { Q_INIT_RESOURCE(shell); }

namespace tabrova::gui {

const QString& stylesheet() {
    // The resources must be registered before the file is opened. If it cannot be opened, the
    // window gets an empty sheet and no error is raised.
    static const QString text = [] {
        init_shell_resources();
        QFile file(QStringLiteral(":/tabrova/style.qss"));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }();
    return text;
}

namespace {

QString text(std::string_view s) { return QString::fromUtf8(s.data(), int(s.size())); }

}  // namespace

QString mode_label(tabrova::Mode mode) { return text(tabrova::mode_spec(mode).label); }
QString mode_command(tabrova::Mode mode) { return text(tabrova::mode_spec(mode).command); }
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
