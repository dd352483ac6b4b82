/*
 * Recognises drag events, extracts local paths from their data and accepts or refuses them,
 * handing the paths over only on the drop.
 */
#include "shell/drops.h"

#include <QDir>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>

namespace tabrova::gui {

// Leave events are excluded because they are not QDropEvents, and answer_drag casts without
// checking.
bool is_drag_event(const QEvent* event) {
    const QEvent::Type type = event->type();
    return type == QEvent::DragEnter || type == QEvent::DragMove || type == QEvent::Drop;
}

QStringList local_paths(const QMimeData* mime) {
    QStringList paths;
    // Missing data or data without URLs gives an empty list, which answer_drag refuses.
    if (!mime || !mime->hasUrls()) return paths;
    for (const QUrl& url : mime->urls()) {
        if (url.isLocalFile() && !url.toLocalFile().isEmpty()) paths << QDir::toNativeSeparators(url.toLocalFile());
    }
    return paths;
}

bool answer_drag(QEvent* event, const QStringList& paths, const std::function<void(const QStringList&)>& take) {
    auto* drag = static_cast<QDropEvent*>(event);  // QDragEnterEvent and QDragMoveEvent derive from it
    if (paths.isEmpty()) {
        drag->ignore();
        return true;
    }
    drag->acceptProposedAction();
    if (event->type() == QEvent::Drop) {
        take(paths);
    }
    return true;
}

}  // namespace tabrova::gui
