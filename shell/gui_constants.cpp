/*
 * Supplies the window with its style sheet and with the texts and log styles held in the core
 * tables, turned from UTF-8 into QString. Mode texts are looked up by mode; a log style is found
 * by going from the tag's name to the tag and on to its style.
 */
#include "shell/gui_constants.h"

#include <QFile>

#include "core/log_style.h"

// Registers the resources of the shell library (a static library: nothing else would pull them in).
static void init_shell_resources() { Q_INIT_RESOURCE(shell); }

namespace tabrova::gui {

// The file is read at the first call only; if it cannot be opened, the empty text is kept for
// later calls too.
const QString& stylesheet() {
    static const QString text = [] {
        // Must come before the file is opened, or the ":/" path may not be found.
        init_shell_resources();
        QFile file(QStringLiteral(":/tabrova/style.qss"));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }();
    return text;
}

namespace {

// The length is passed because a string_view need not end in a null character.
QString text(std::string_view s) { return QString::fromUtf8(s.data(), int(s.size())); }

}  // namespace

QString mode_label(tabrova::Mode mode) { return text(tabrova::mode_spec(mode).label); }
QString mode_command(tabrova::Mode mode) { return text(tabrova::mode_spec(mode).command); }
QString mode_icon(tabrova::Mode mode) { return text(tabrova::mode_spec(mode).icon); }
QString mode_description(tabrova::Mode mode) { return text(tabrova::mode_spec(mode).description); }

namespace {

const tabrova::LogStyle& style_of(const QString& tag) {
    return tabrova::log_style(excel_handler::tag_of_name(tag.toStdString()));
}

}  // namespace

QString log_tag_text(excel_handler::LogTag tag) { return text(excel_handler::tag_name(tag)); }

QString log_tag_color(const QString& tag) { return text(style_of(tag).colour); }

bool log_tag_bold(const QString& tag) { return style_of(tag).bold; }

}  // namespace tabrova::gui
